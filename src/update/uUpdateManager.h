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
    // expected JSON. Never throws once the request has been set up.
    bool CheckForUpdate(const QString &ACurrentVersion, QString &ANewVersion, QString &ADownloadURL,
                        QString &AChangelog, bool *ACheckFailed = nullptr) const;

    // Downloads ADownloadURL to "Quillmarsh-update" + GetUpdateFileExtension()
    // in the temporary folder, replacing an earlier download, and returns its
    // full path. Throws Exception("Download error: " + cause) on any failure,
    // leaving nothing new at that path. The body streams to disk. Setting
    // *ACancel (when given) from another thread ends the transfer within
    // about a second, as a failure.
    QString DownloadUpdate(const QString &ADownloadURL, const std::atomic<bool> *ACancel = nullptr) const;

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

    friend struct TUpdateManagerProbe;
};
