#include "uCryptoLibExceptions.h"

// Out-of-line destructors anchor each class's vtable and type information in
// this one object file.
ECryptoLibException::~ECryptoLibException() = default;
EArgumentCryptoLibException::~EArgumentCryptoLibException() = default;
EArgumentNilCryptoLibException::~EArgumentNilCryptoLibException() = default;
EArgumentOutOfRangeCryptoLibException::~EArgumentOutOfRangeCryptoLibException() = default;
EInvalidOperationCryptoLibException::~EInvalidOperationCryptoLibException() = default;
EDataLengthCryptoLibException::~EDataLengthCryptoLibException() = default;
EOutputLengthCryptoLibException::~EOutputLengthCryptoLibException() = default;
EInvalidCipherTextCryptoLibException::~EInvalidCipherTextCryptoLibException() = default;
