/*
 * Declares the exception types of the cipher family and the fixed message texts they carry. All
 * seven kinds derive directly from ECryptoLibException, which derives from Exception. A handler
 * for ECryptoLibException catches every one of them, and a handler for one kind catches only that
 * kind. Each kind takes its base's constructors unchanged.
 */
#pragma once

#include "uExceptions.h"

// Exceptions of the block-cipher family. Their messages are fixed English
// texts (never looked up in the language files); each kind adds nothing to
// ECryptoLibException but its type.
class ECryptoLibException : public Exception
{
public:
    using Exception::Exception;
    ~ECryptoLibException() override;
};

class EArgumentCryptoLibException : public ECryptoLibException
{
public:
    using ECryptoLibException::ECryptoLibException;
    ~EArgumentCryptoLibException() override;
};

// This kind derives from ECryptoLibException, not from EArgumentCryptoLibException, so a handler
// for the argument kind does not catch it.
class EArgumentNilCryptoLibException : public ECryptoLibException
{
public:
    using ECryptoLibException::ECryptoLibException;
    ~EArgumentNilCryptoLibException() override;
};

// Like the nil kind, it is a sibling of EArgumentCryptoLibException, so it is not caught as one.
class EArgumentOutOfRangeCryptoLibException : public ECryptoLibException
{
public:
    using ECryptoLibException::ECryptoLibException;
    ~EArgumentOutOfRangeCryptoLibException() override;
};

class EInvalidOperationCryptoLibException : public ECryptoLibException
{
public:
    using ECryptoLibException::ECryptoLibException;
    ~EInvalidOperationCryptoLibException() override;
};

class EDataLengthCryptoLibException : public ECryptoLibException
{
public:
    using ECryptoLibException::ECryptoLibException;
    ~EDataLengthCryptoLibException() override;
};

class EOutputLengthCryptoLibException : public ECryptoLibException
{
public:
    using ECryptoLibException::ECryptoLibException;
    ~EOutputLengthCryptoLibException() override;
};

class EInvalidCipherTextCryptoLibException : public ECryptoLibException
{
public:
    using ECryptoLibException::ECryptoLibException;
    ~EInvalidCipherTextCryptoLibException() override;
};

// The family's messages. The two with placeholders are filled with QString::arg
// ("%1" is the class name, "%1"/"%2" are from and to).
namespace CryptoLibMessages
{
// The three allowed sizes are keys of 16, 24 or 32 bytes.
inline constexpr const char *KeyLengthInvalid = "Key Length not 128/192/256 bits.";
inline constexpr const char *AesInitInvalidParameter = "Invalid Parameter Passed to AES Init - \"%1\"";
inline constexpr const char *AesNotInitialised = "AES Engine not Initialised";
inline constexpr const char *InputBufferTooShort = "Input Buffer too Short";
inline constexpr const char *OutputBufferTooShort = "Output Buffer too Short";
// The escaped quotes stay in the text, so filling it with 10 and 4 reads: 10 " > " 4.
inline constexpr const char *InvalidRange = "%1 \" > \" %2";
inline constexpr const char *KeyNil = "Key Cannot be Nil";
inline constexpr const char *KeyOffsetInvalid = "Invalid Key OffSet";
inline constexpr const char *KeyLengthOutOfRange = "Invalid Key Length";
inline constexpr const char *IVNil = "IV Cannot be Nil";
// For AES the block size is 16 bytes, so the IV must be 16 bytes long.
inline constexpr const char *IVLengthInvalid = "Initialisation Vector Must be the Same Length as Block Size";
inline constexpr const char *DirectionChangeWithoutKey = "Cannot Change Encrypting State Without Providing Key.";
inline constexpr const char *NegativeInputLength = "Can't Have a Negative Input Length!";
inline constexpr const char *LastBlockIncomplete = "Last Block Incomplete in Decryption";
inline constexpr const char *PadBlockCorrupted = "Pad Block Corrupted";
} // namespace CryptoLibMessages
