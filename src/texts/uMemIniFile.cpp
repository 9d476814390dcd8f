/*
 * Loads, holds and writes an INI store in memory. The file constructor reads a bounded amount of a
 * regular file, and SetUtf8 validates the bytes with IsValidUtf8 after skipping a BOM before
 * SetText rebuilds FSections and FIndex from the decoded text. Lookups fold names with Fold and go
 * through the hash maps to positions in the vectors. WriteString updates or appends in place, and
 * UpdateFile serializes through ToUtf8 and QSaveFile. Each index stores vector positions, so
 * entries are only ever appended or all cleared together.
 */
#include "uMemIniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const char Utf8Bom[] = "\xEF\xBB\xBF";

bool StartsWithBom(const QByteArray &AData)
{
    return AData.startsWith(QByteArray::fromRawData(Utf8Bom, 3));
}

} // namespace

TMemIniFile::TMemIniFile() = default;

TMemIniFile::TMemIniFile(const QString &AFileName)
    : FFileName(AFileName)
{
    // A missing file or an empty name leaves the store empty rather than failing; a later
    // UpdateFile creates the file.
    if (AFileName.isEmpty() || !QFileInfo::exists(AFileName))
        return;
    // Only regular files: a FIFO would block the read forever.
    if (!QFileInfo(AFileName).isFile())
        throw EIniFileError(QStringLiteral("Cannot read %1: not a file").arg(AFileName));
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EIniFileError(QStringLiteral("Cannot read %1: %2").arg(AFileName, file.errorString()));
    // Reading one byte past the limit tells a file of exactly MaxFileSize bytes, which is
    // accepted, from a larger one without reading the rest.
    const QByteArray data = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw EIniFileError(QStringLiteral("Cannot read %1: %2").arg(AFileName, file.errorString()));
    if (data.size() > MaxFileSize)
        throw EIniFileError(QStringLiteral("Cannot read %1: file too large").arg(AFileName));
    // The generic decoding error is replaced by one that names the file.
    try {
        SetUtf8(data);
    } catch (const EIniFileError &) {
        throw EIniFileError(QStringLiteral("Cannot decode %1: not UTF-8").arg(AFileName));
    }
}

bool TMemIniFile::IsValidUtf8(const char *AData, qsizetype ALength)
{
    const auto *p = reinterpret_cast<const unsigned char *>(AData);
    qsizetype i = 0;
    while (i < ALength) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte fixes how many continuation bytes follow and the allowed range of the
        // second one. For example, E0 A0 80 passes: more is 2, A0 lies in [A0, BF], 80 lies in
        // [80, BF], and i advances by 3.
        int more;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                lo = 0x90; // overlong
            else if (c == 0xF4)
                hi = 0x8F; // above U+10FFFF
        } else {
            // Reached for bytes 80 to C1, which are continuation bytes or overlong two-byte leads,
            // and for F5 to FF.
            return false;
        }
        // ALength - i counts the lead byte too, so a full sequence needs more + 1 bytes. A lone C3
        // at the end leaves 1 <= 1, so the sequence counts as truncated.
        if (ALength - i <= more)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (int k = 2; k <= more; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += more + 1;
    }
    return true;
}

QString TMemIniFile::TrimControl(const QString &AText)
{
    // Every code unit up to 0x20, tab and NUL included, counts as blank here.
    qsizetype start = 0, end = AText.size();
    while (start < end && AText.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && AText.at(end - 1).unicode() <= 0x20)
        --end;
    return AText.mid(start, end - start);
}

void TMemIniFile::SetUtf8(const QByteArray &AData)
{
    // Data shorter than three bytes cannot start with the BOM, so skip stays 0.
    const qsizetype skip = StartsWithBom(AData) ? 3 : 0;
    if (!IsValidUtf8(AData.constData() + skip, AData.size() - skip))
        throw EIniFileError(QStringLiteral("The text is not UTF-8"));
    SetText(QString::fromUtf8(AData.constData() + skip, AData.size() - skip));
}

void TMemIniFile::SetText(const QString &AText)
{
    Clear();
    TSection *current = nullptr; // nullptr: before the first header or under a repeated one
    qsizetype pos = 0;
    const qsizetype n = AText.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && AText.at(end) != QLatin1Char('\n') && AText.at(end) != QLatin1Char('\r'))
            ++end;
        const QString line = TrimControl(AText.mid(pos, end - pos));
        // A CR directly followed by LF is one line break; a lone CR or LF ends a line by itself.
        if (end < n && AText.at(end) == QLatin1Char('\r') && end + 1 < n && AText.at(end + 1) == QLatin1Char('\n'))
            ++end;
        // When the last line has no terminator, end equals n and pos becomes n + 1, which ends the
        // loop.
        pos = end + 1;

        // Lines are trimmed first, so an indented ";" line is a comment as well.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')) && line.size() >= 2) {
            const QString name = TrimControl(line.mid(1, line.size() - 2));
            const QString folded = Fold(name);
            // A repeated header switches parsing off until the next new header, so its lines are
            // dropped instead of merged into the earlier section.
            if (FIndex.contains(folded)) {
                current = nullptr;
            } else {
                FIndex.insert(folded, FSections.size());
                FSections.push_back(TSection{name, {}, {}});
                // Later push_back calls may move the sections, but current is reset after each
                // one, and entries are only added before the next push.
                current = &FSections.back();
            }
            continue;
        }
        if (!current)
            continue;
        TEntry entry;
        // The split is at the first "=", so "a=b=c" gives name "a" and value "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            entry.Name = TrimControl(line.left(eq));
            entry.Value = TrimControl(line.mid(eq + 1));
            entry.HasValue = true;
        } else {
            entry.Name = line;
        }
        const QString folded = Fold(entry.Name);
        if (current->Index.contains(folded))
            continue; // the first occurrence is the one found
        current->Index.insert(folded, current->Entries.size());
        current->Entries.push_back(std::move(entry));
    }
}

QByteArray TMemIniFile::ToUtf8() const
{
    // The BOM is always written, and a section without entries still gets its header and blank
    // line.
    QByteArray out(Utf8Bom, 3);
    for (const TSection &section : FSections) {
        out += '[';
        out += section.Name.toUtf8();
        out += "]\n";
        for (const TEntry &entry : section.Entries) {
            out += entry.Name.toUtf8();
            if (entry.HasValue) {
                out += '=';
                out += entry.Value.toUtf8();
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

const TMemIniFile::TSection *TMemIniFile::FindSection(const QString &ASection) const
{
    const auto it = FIndex.constFind(Fold(ASection));
    // The pointer is valid only until the next WriteString, SetText or Clear grows or empties
    // FSections.
    return it == FIndex.cend() ? nullptr : &FSections[*it];
}

const TMemIniFile::TEntry *TMemIniFile::FindEntry(const QString &ASection, const QString &AKey) const
{
    const TSection *section = FindSection(ASection);
    if (!section)
        return nullptr;
    const auto it = section->Index.constFind(Fold(AKey));
    return it == section->Index.cend() ? nullptr : &section->Entries[*it];
}

bool TMemIniFile::SectionExists(const QString &ASection) const
{
    return FindSection(ASection) != nullptr;
}

bool TMemIniFile::ValueExists(const QString &ASection, const QString &AKey) const
{
    return FindEntry(ASection, AKey) != nullptr;
}

bool TMemIniFile::HasValue(const QString &ASection, const QString &AKey) const
{
    const TEntry *entry = FindEntry(ASection, AKey);
    return entry && entry->HasValue;
}

QString TMemIniFile::ReadString(const QString &ASection, const QString &AKey, const QString &ADefault) const
{
    const TEntry *entry = FindEntry(ASection, AKey);
    // An empty value that is present is returned as is; only a missing value falls back to
    // ADefault.
    return entry && entry->HasValue ? entry->Value : ADefault;
}

QStringList TMemIniFile::Sections() const
{
    QStringList result;
    for (const TSection &section : FSections)
        result << section.Name;
    return result;
}

QStringList TMemIniFile::Keys(const QString &ASection) const
{
    QStringList result;
    if (const TSection *section = FindSection(ASection))
        for (const TEntry &entry : section->Entries)
            result << entry.Name;
    return result;
}

// An existing section or key keeps its stored spelling; only new names are stored as passed.
void TMemIniFile::WriteString(const QString &ASection, const QString &AKey, const QString &AValue)
{
    const QString sectionKey = Fold(ASection);
    auto sit = FIndex.constFind(sectionKey);
    if (sit == FIndex.cend()) {
        // The index is inserted with the current size before the push, so it equals the new
        // element's position.
        sit = FIndex.insert(sectionKey, FSections.size());
        FSections.push_back(TSection{ASection, {}, {}});
    }
    TSection &section = FSections[*sit];
    const QString entryKey = Fold(AKey);
    const auto eit = section.Index.constFind(entryKey);
    if (eit != section.Index.cend()) {
        TEntry &entry = section.Entries[*eit];
        entry.Value = AValue;
        entry.HasValue = true;
        return;
    }
    section.Index.insert(entryKey, section.Entries.size());
    section.Entries.push_back(TEntry{AKey, AValue, true});
}

void TMemIniFile::Clear()
{
    // FFileName is kept, so UpdateFile still writes to the same file.
    FSections.clear();
    FIndex.clear();
}

void TMemIniFile::UpdateFile() const
{
    if (FFileName.isEmpty())
        throw EIniFileError(QStringLiteral("The INI file has no file name"));
    // Written aside and renamed, so a failed write never leaves half a file;
    // falls back to a direct write when the folder itself is read-only.
    QSaveFile file(FFileName);
    file.setDirectWriteFallback(true);
    const QByteArray data = ToUtf8();
    // A short write also counts as failure; without commit, QSaveFile leaves the existing file as
    // it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw EIniFileError(QStringLiteral("Cannot write %1: %2").arg(FFileName, file.errorString()));
}
