#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

struct TTestHttpsServerOptions
{
    // Refuse every protocol below TLS 1.3 (a normal server takes 1.2 and 1.3).
    bool Tls13Only = false;
    // Accept the connection, finish the handshake, read the request and
    // then never send a byte back.
    bool NeverAnswer = false;
};

// An HTTPS server on 127.0.0.1 with an ephemeral port, for tests. It serves
// on a thread of its own, so a client call that blocks the test thread still
// gets its answer. A CA and a server certificate (subjectAltName IP 127.0.0.1)
// are made fresh for every instance; trust CaFile() to reach it. Connections
// are served one after the other. Unknown targets answer 404.
class TTestHttpsServer
{
public:
    using TOptions = TTestHttpsServerOptions;

    explicit TTestHttpsServer(TOptions AOptions = {});
    ~TTestHttpsServer(); // stops and joins

    TTestHttpsServer(const TTestHttpsServer &) = delete;
    TTestHttpsServer &operator=(const TTestHttpsServer &) = delete;

    QString BaseURL() const; // "https://127.0.0.1:PORT"
    QString CaFile() const;  // PEM file of the test CA

    // Answer for a request whose target (path + query) starts with APrefix;
    // the longest matching prefix wins, a later call replaces the same prefix.
    void SetRoute(const QString &APrefix, int AStatus, const QByteArray &ABody);
    // A redirect: AStatus (301, 302, ...) with the header "Location: ALocation".
    void SetRedirect(const QString &APrefix, int AStatus, const QString &ALocation);
    // Status 200 with ABody, its header announcing ADeclaredLength bytes.
    void SetMisstatedRoute(const QString &APrefix, const QByteArray &ABody, qint64 ADeclaredLength);
    // Status 200 with ABody sent in pieces of AChunkBytes, APauseMs apart.
    void SetSlowRoute(const QString &APrefix, const QByteArray &ABody, int AChunkBytes, int APauseMs);

    // The targets clients asked for, in order.
    QStringList RequestedTargets() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};
