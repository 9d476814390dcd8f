#include "uUpdateManager.h"

#include "uExceptions.h"
#include "uPaths.h"
#include "uUIStringRepository.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

constexpr long ConnectTimeoutMs = 5000;
// A request fails once this long passes without a byte arriving; a transfer
// that keeps receiving is never cut off.
constexpr std::chrono::milliseconds StallTimeout(5000);
// The check runs on the GUI thread: its whole answer is small and bounded,
// so one that trickles in forever cannot freeze the window.
constexpr long CheckTotalTimeoutMs = 30000;
constexpr qsizetype MaxAnswerBytes = 1024 * 1024;
constexpr long MaxRedirects = 5;

const QString FileNameStem = QStringLiteral("Quillmarsh-update");

struct TCurlFree
{
    void operator()(CURL *AHandle) const { curl_easy_cleanup(AHandle); }
};
using TCurl = std::unique_ptr<CURL, TCurlFree>;

// State shared by the callbacks of one transfer.
struct TTransfer
{
    CURL *Handle = nullptr;
    std::chrono::steady_clock::time_point LastByte = std::chrono::steady_clock::now();
    bool Stalled = false;
    // Set by another thread to end the transfer; null when it cannot be.
    const std::atomic<bool> *Cancel = nullptr;
    bool WrongStatus = false; // body refused: the status is not 200
    // Check: the answer in memory.
    QByteArray Body;
    // Download: the open temporary file, what went into it and its ceiling.
    int Fd = -1;
    qint64 Written = 0;
    qint64 MaxBytes = 0;
    bool TooLarge = false;
    QString FileError;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
};

long StatusOf(CURL *AHandle)
{
    long status = 0;
    curl_easy_getinfo(AHandle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

size_t OnHeader(char *, size_t ASize, size_t ACount, void *AUser)
{
    static_cast<TTransfer *>(AUser)->LastByte = std::chrono::steady_clock::now();
    return ASize * ACount;
}

int OnProgress(void *AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<TTransfer *>(AUser);
    if (t->Cancel != nullptr && t->Cancel->load())
        return 1;
    if (std::chrono::steady_clock::now() - t->LastByte >= StallTimeout) {
        t->Stalled = true;
        return 1;
    }
    return 0;
}

// Appends to the bounded answer in memory.
bool KeepInMemory(TTransfer &ATransfer, const char *AData, size_t ASize)
{
    if (static_cast<size_t>(MaxAnswerBytes - ATransfer.Body.size()) < ASize)
        return false;
    ATransfer.Body.append(AData, static_cast<qsizetype>(ASize));
    return true;
}

bool WriteToFile(TTransfer &ATransfer, const char *AData, size_t ASize)
{
    // Refused as soon as the announced or the received length passes the
    // ceiling, before a byte too many reaches the disk.
    curl_off_t announced = -1;
    curl_easy_getinfo(ATransfer.Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > ATransfer.MaxBytes || ASize > static_cast<size_t>(ATransfer.MaxBytes - ATransfer.Written)) {
        ATransfer.TooLarge = true;
        return false;
    }
    ATransfer.Written += static_cast<qint64>(ASize);
    size_t done = 0;
    while (done < ASize) {
        const ssize_t w = ::write(ATransfer.Fd, AData + done, ASize - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            ATransfer.FileError = QString::fromLocal8Bit(std::strerror(w < 0 ? errno : ENOSPC));
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Only the body of a 200 answer is taken (curl hands over the final answer's
// body only, never that of a redirect): to the file when one is open.
size_t OnBody(char *AData, size_t ASize, size_t ACount, void *AUser)
{
    auto *t = static_cast<TTransfer *>(AUser);
    const size_t n = ASize * ACount;
    t->LastByte = std::chrono::steady_clock::now();
    if (t->Cancel != nullptr && t->Cancel->load())
        return 0;
    if (StatusOf(t->Handle) != 200) {
        t->WrongStatus = true;
        return 0;
    }
    const bool ok = t->Fd >= 0 ? WriteToFile(*t, AData, n) : KeepInMemory(*t, AData, n);
    return ok ? n : 0;
}

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A fresh handle for one request: https only (redirects too), TLS 1.2
// exactly, peer and host name verified.
TCurl NewHandle(const QByteArray &AURL, const QString &ATestCaFile, TTransfer &ATransfer)
{
    GlobalInit();
    TCurl h(curl_easy_init());
    if (!h)
        throw Exception(QStringLiteral("Cannot create an HTTP client"));
    CURL *c = h.get();
    ATransfer.Handle = c;
    bool ok = true;
    auto set = [&](CURLoption AOption, auto AValue) { ok = ok && curl_easy_setopt(c, AOption, AValue) == CURLE_OK; };
    set(CURLOPT_URL, AURL.constData());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, MaxRedirects);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ATestCaFile.isEmpty())
        set(CURLOPT_CAINFO, QFile::encodeName(ATestCaFile).constData());
    set(CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    // Several threads make requests; signals would reach the wrong one.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, ATransfer.ErrorBuffer);
    set(CURLOPT_HEADERFUNCTION, OnHeader);
    set(CURLOPT_HEADERDATA, &ATransfer);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, OnProgress);
    set(CURLOPT_XFERINFODATA, &ATransfer);
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, &ATransfer);
    if (!ok)
        throw Exception(QStringLiteral("Cannot set up the HTTP client"));
    return h;
}

CURLcode Perform(CURL *AHandle, TTransfer &ATransfer)
{
    ATransfer.LastByte = std::chrono::steady_clock::now();
    return curl_easy_perform(AHandle);
}

// The cause of a failed transfer, in curl's words where it has them.
QString TransferError(CURLcode ACode, const TTransfer &ATransfer)
{
    if (ATransfer.Cancel != nullptr && ATransfer.Cancel->load())
        return QStringLiteral("cancelled");
    if (ATransfer.Stalled)
        return QStringLiteral("Timeout: no data received for %1 seconds")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(StallTimeout).count());
    if (ATransfer.ErrorBuffer[0])
        return QString::fromUtf8(ATransfer.ErrorBuffer);
    return QString::fromUtf8(curl_easy_strerror(ACode));
}

// A new file beside ATarget, created exclusively and private to us, so that
// nothing planted in the shared folder is ever written through.
int CreateUniqueBeside(const QString &ATarget, QString &APath)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint64 r = QRandomGenerator::system()->generate64();
        APath = ATarget + QStringLiteral(".%1.part").arg(r, 16, 16, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(APath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// "path: reason" for the last failed system call.
QString FileErrorText(const QString &APath)
{
    const int err = errno;
    return APath + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

QString TUpdateManager::DownloadErrorPrefix()
{
    return TUIStringRepository::Instance()->GetString(QStringLiteral("uUpdateManager"),
                                                      QStringLiteral("sDownLoadError"),
                                                      QStringLiteral("Download error: "));
}

TUpdateManager::TUpdateManager(const QString &AServerURL, const QString &AAppName)
    : FServerURL(AServerURL), FAppName(AAppName)
{
}

TUpdateManager::~TUpdateManager() = default;

QString TUpdateManager::QueryURL(const QString &ACurrentVersion) const
{
    // One pass of arg(): a '%' inside the values is never taken for a marker.
    return QStringLiteral("%1/check-update?app_name=%2&current_version=%3").arg(FServerURL, FAppName, ACurrentVersion);
}

bool TUpdateManager::CheckForUpdate(const QString &ACurrentVersion, QString &ANewVersion, QString &ADownloadURL,
                                    QString &AChangelog, bool *ACheckFailed,
                                    const std::atomic<bool> *ACancel) const
{
    ANewVersion.clear();
    ADownloadURL.clear();
    AChangelog.clear();
    if (ACheckFailed)
        *ACheckFailed = true;

    TTransfer transfer;
    transfer.Cancel = ACancel;
    TCurl handle = NewHandle(QueryURL(ACurrentVersion).toUtf8(), FTestCaFile, transfer);
    if (curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, CheckTotalTimeoutMs) != CURLE_OK)
        throw Exception(QStringLiteral("Cannot set up the HTTP client"));
    if (Perform(handle.get(), transfer) != CURLE_OK || StatusOf(handle.get()) != 200)
        return false;

    const QString text = QString::fromUtf8(transfer.Body);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return false;
    const QJsonValue available = doc.object().value(QStringLiteral("update_available"));
    if (!available.isBool())
        return false;
    if (ACheckFailed)
        *ACheckFailed = false;
    if (!available.toBool())
        return false;
    ParseUpdateInfo(text, ANewVersion, ADownloadURL, AChangelog);
    return true;
}

void TUpdateManager::ParseUpdateInfo(const QString &AText, QString &ANewVersion, QString &ADownloadURL,
                                     QString &AChangelog)
{
    ANewVersion.clear();
    ADownloadURL.clear();
    AChangelog.clear();
    const QJsonDocument doc = QJsonDocument::fromJson(AText.toUtf8());
    if (!doc.isObject())
        return;
    const QJsonObject object = doc.object();
    // Read in this order; a member that is not a string ends the reading.
    const std::pair<QString, QString *> fields[] = {{QStringLiteral("version"), &ANewVersion},
                                                    {QStringLiteral("download_url"), &ADownloadURL},
                                                    {QStringLiteral("changelog"), &AChangelog}};
    for (const auto &[name, target] : fields) {
        const auto it = object.constFind(name);
        if (it == object.constEnd())
            continue;
        if (!it->isString())
            return;
        *target = it->toString();
    }
}

QString TUpdateManager::DownloadUpdate(const QString &ADownloadURL, const std::atomic<bool> *ACancel,
                                      const QString &AErrorPrefix) const
{
    const auto fail = [&AErrorPrefix](const QString &ACause) { return Exception(AErrorPrefix + ACause); };
    if (ADownloadURL.isEmpty())
        throw fail(QStringLiteral("no download address"));

    const QString path = TPaths::Combine(TPaths::TempPath(), FileNameStem + GetUpdateFileExtension());
    TTransfer transfer;
    transfer.Cancel = ACancel;
    transfer.MaxBytes = FMaxDownloadBytes;
    TCurl handle;
    try {
        handle = NewHandle(ADownloadURL.toUtf8(), FTestCaFile, transfer);
    } catch (const Exception &e) {
        throw fail(e.Message());
    }

    QString partPath;
    transfer.Fd = CreateUniqueBeside(path, partPath);
    if (transfer.Fd < 0)
        throw fail(FileErrorText(path));

    QString cause;
    const CURLcode code = Perform(handle.get(), transfer);
    const long status = StatusOf(handle.get());
    if (!transfer.FileError.isEmpty())
        cause = QStringLiteral("%1: %2").arg(path, transfer.FileError);
    else if (status != 200 && status != 0 && (code == CURLE_OK || transfer.WrongStatus))
        cause = QStringLiteral("HTTP Error %1: %2").arg(QString::number(status), ADownloadURL);
    else if (transfer.TooLarge)
        cause = QStringLiteral("the package is larger than %1 bytes").arg(transfer.MaxBytes);
    else if (code != CURLE_OK)
        cause = TransferError(code, transfer);
    else if (transfer.Written == 0)
        cause = QStringLiteral("the server sent an empty package");
    else if (curl_off_t announced = -1;
             curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
             && announced >= 0 && announced != transfer.Written)
        cause = QStringLiteral("received %1 of the %2 bytes announced").arg(transfer.Written).arg(announced);
    else if (::fsync(transfer.Fd) != 0)
        cause = FileErrorText(path);

    const int closed = ::close(transfer.Fd);
    if (cause.isEmpty() && closed != 0)
        cause = FileErrorText(path);
    // Replaces whatever sits at the path, a planted link included, in one step.
    if (cause.isEmpty() && ::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData()) != 0)
        cause = FileErrorText(path);
    if (!cause.isEmpty()) {
        ::unlink(QFile::encodeName(partPath).constData());
        throw fail(cause);
    }
    return path;
}

void TUpdateManager::InstallUpdate(const QString &) const {}

QString TUpdateManager::GetUpdateFileExtension() const
{
    if (FAppName == QLatin1String("windows"))
        return QStringLiteral(".exe");
    if (FAppName == QLatin1String("linux") || FAppName == QLatin1String("osx"))
        return QStringLiteral(".tar.gz");
    return {};
}
