#pragma once

#include <QString>

#include <atomic>

// Client of the maker's update service. Holds no mutable state after
// construction, so the GUI thread and the download thread may share one
// instance. Every request uses a curl handle of its own: TLS 1.2 only,
// certificate and host name verified, 5 s to connect, and a request fails
// after 5 s without receiving a byte.
class TUpdateManager
{
public:
    TUpdateManager(const QString &AServerURL, const QString &AAppName);
    ~TUpdateManager();

    TUpdateManager(const TUpdateManager &) = delete;
    TUpdateManager &operator=(const TUpdateManager &) = delete;

    // Asks the service whether a version newer than ACurrentVersion exists.
    // True with the three values read from the answer; false when the answer
    // says there is none, and also when the check failed. ACheckFailed (when
    // given) tells the two apart: true for an unreachable service, a time-out,
    // a TLS failure, a status other than 200 or an answer that is not the
    // expected JSON. Never throws once the request has been set up. Setting
    // *ACancel (when given) from another thread ends the check within about
    // a second, as a failed one.
    bool CheckForUpdate(const QString &ACurrentVersion, QString &ANewVersion, QString &ADownloadURL,
                        QString &AChangelog, bool *ACheckFailed = nullptr,
                        const std::atomic<bool> *ACancel = nullptr) const;

    // Downloads ADownloadURL to "Quillmarsh-update" + GetUpdateFileExtension()
    // in the temporary folder, replacing an earlier download, and returns its
    // full path. Throws Exception(AErrorPrefix + cause) on any failure, an
    // empty body, one over MaxDownloadBytes or one shorter or longer than the
    // length the server announced included, leaving nothing new at that path.
    // The body streams to disk. Setting *ACancel (when given) from another
    // thread ends the transfer within about a second, as a failure. A thread
    // other than the GUI thread passes the prefix it looked up there.
    QString DownloadUpdate(const QString &ADownloadURL, const std::atomic<bool> *ACancel = nullptr,
                           const QString &AErrorPrefix = DownloadErrorPrefix()) const;

    // "Download error: " in the interface language; GUI thread only.
    static QString DownloadErrorPrefix();

    // The largest package a download accepts.
    static constexpr qint64 MaxDownloadBytes = qint64(2) << 30;

    // No install step on this platform: changes nothing.
    void InstallUpdate(const QString &AInstallerPath) const;

    // The query address for ACurrentVersion, inserted without URL encoding.
    QString QueryURL(const QString &ACurrentVersion) const;

    // Fills the three values from an answer's text; values not read stay empty.
    static void ParseUpdateInfo(const QString &AText, QString &ANewVersion, QString &ADownloadURL,
                                QString &AChangelog);

    QString GetUpdateFileExtension() const;

private:
    QString FServerURL;
    QString FAppName;
    // Extra CA bundle trusted besides the system's store; set only by tests.
    QString FTestCaFile;
    // MaxDownloadBytes; lowered only by tests.
    qint64 FMaxDownloadBytes = MaxDownloadBytes;

    friend struct TUpdateManagerProbe;
};
