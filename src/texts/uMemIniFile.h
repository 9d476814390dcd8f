#pragma once

#include "uExceptions.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

// Raised when an INI file cannot be read, is not well-formed UTF-8, or
// cannot be written.
class EIniFileError : public Exception
{
public:
    using Exception::Exception;
};

// A small in-memory INI file, UTF-8 only.
//
// Reading: a leading UTF-8 byte-order mark is skipped; the rest must be
// well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence), else the file counts as undecodable and
// the constructor throws. Lines end at LF, CR LF or CR and are trimmed of code
// points up to U+0020. Empty lines and ";" comments are skipped, so are lines
// before the first "[name]" header and every line under a header whose name
// (ignoring case) came earlier. "name=value" splits at the first "=", both
// sides trimmed; a line without "=" is a key without a value. Of duplicate
// keys in a section the first one counts. Section and key names ignore case.
//
// Writing replaces the whole file: BOM EF BB BF, then per section "[name]",
// one "name=value" line per entry (a key without a value as "name" alone, so
// it reads back the same) and one empty line; every line ends with LF.
class TMemIniFile
{
public:
    // An empty store with no file name.
    TMemIniFile();
    // A store bound to AFileName, loaded from it when the file exists.
    // Throws EIniFileError when the file exists but cannot be read or decoded.
    explicit TMemIniFile(const QString &AFileName);

    // Files larger than this are refused as unreadable; language files are a
    // few kilobytes, and a runaway file must not exhaust memory.
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

    const QString &FileName() const { return FFileName; }

    // Parses AText (already decoded) into this store, replacing its content.
    void SetText(const QString &AText);
    // Decodes AData (UTF-8 with or without BOM) and parses it. Throws
    // EIniFileError when AData is not well-formed UTF-8.
    void SetUtf8(const QByteArray &AData);
    // The bytes UpdateFile writes.
    QByteArray ToUtf8() const;

    bool SectionExists(const QString &ASection) const;
    // True when the key is present, with or without a value.
    bool ValueExists(const QString &ASection, const QString &AKey) const;
    // True when the key is present and carries a value (possibly empty).
    bool HasValue(const QString &ASection, const QString &AKey) const;
    // The key's value; ADefault when the section or key is missing or the key
    // has no value.
    QString ReadString(const QString &ASection, const QString &AKey, const QString &ADefault) const;
    // Section names in file order.
    QStringList Sections() const;
    // Key names of a section in file order; empty when the section is missing.
    QStringList Keys(const QString &ASection) const;

    // Sets a value, adding the section or key at the end when missing.
    void WriteString(const QString &ASection, const QString &AKey, const QString &AValue);
    void Clear();

    // Writes the store to FileName(). Throws EIniFileError on failure or when
    // the store has no file name.
    void UpdateFile() const;

    // True when AData is well-formed UTF-8 (see above).
    static bool IsValidUtf8(const char *AData, qsizetype ALength);
    // Removes code points up to U+0020 at both ends.
    static QString TrimControl(const QString &AText);

private:
    struct TEntry
    {
        QString Name;
        QString Value;
        bool HasValue = false;
    };
    struct TSection
    {
        QString Name;
        std::vector<TEntry> Entries;
        QHash<QString, std::size_t> Index; // folded key name -> entry
    };

    const TSection *FindSection(const QString &ASection) const;
    const TEntry *FindEntry(const QString &ASection, const QString &AKey) const;
    static QString Fold(const QString &AName) { return AName.toCaseFolded(); }

    QString FFileName;
    std::vector<TSection> FSections;
    QHash<QString, std::size_t> FIndex; // folded section name -> section
};
