#include "TestHttpsServer.h"

#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One canned answer for a path prefix: by default a 200 whose body is sent in one write.
struct TRoute
{
    QString Prefix;
    int Status = 200;
    QByteArray Body;
    int ChunkBytes = 0; // 0: all at once
    int PauseMs = 0;
    // Sent as a Location header only when it is not empty.
    QByteArray Location;
    qint64 DeclaredLength = -1; // the Content-Length sent; -1: the body's own
};

// Clears OpenSSL's error queue before throwing, so the next OpenSSL call on this thread starts
// with an empty queue.
[[noreturn]] void Fail(const char *AWhat)
{
    ERR_clear_error();
    throw std::runtime_error(std::string("test HTTPS server: ") + AWhat);
}

// A unique_ptr deleter that calls an OpenSSL free function, so keys and certificates are released
// on every path, including Fail's throw.
template <typename T, void (*Free)(T *)>
struct TFreer
{
    void operator()(T *p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFreer<EVP_PKEY, EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TFreer<X509, X509_free>>;

// Builds the extension from its text form with ACert as subject and AIssuer as issuer, with no
// configuration database behind it. The extension is freed here because X509_add_ext adds a copy.
void AddExtension(X509 *ACert, X509 *AIssuer, int ANid, const char *AValue)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, AIssuer, ACert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, ANid, AValue);
    if (!ext)
        Fail("certificate extension");
    const int ok = X509_add_ext(ACert, ext, -1);
    X509_EXTENSION_free(ext);
    if (!ok)
        Fail("certificate extension");
}

// A certificate for AKey signed by AIssuerKey; AIssuer null makes it self-signed.
TCert MakeCertificate(EVP_PKEY *AKey, const char *ACommonName, X509 *AIssuer, EVP_PKEY *AIssuerKey,
                      bool AIsCa)
{
    TCert cert(X509_new());
    if (!cert)
        Fail("X509_new");
    std::uint64_t serial = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&serial), sizeof serial) != 1)
        Fail("RAND_bytes");
    // Clearing the top bit and adding 1 keeps the serial positive and non-zero. The largest value,
    // 2^63, still fits in 64 bits.
    serial >>= 1; // keep it positive
    // Version fields count from zero, so 2 marks an X.509 v3 certificate, which the extensions
    // need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial + 1);
    // Valid from one hour ago (-3600 s) to two days ahead (172800 s), which tolerates small clock
    // differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Quillmarsh tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(ACommonName), -1, -1, 0);
    // When self-signed, the issuer name is the certificate's own subject.
    X509_set_issuer_name(cert.get(), AIssuer ? X509_get_subject_name(AIssuer) : name);
    X509_set_pubkey(cert.get(), AKey);
    X509 *issuer = AIssuer ? AIssuer : cert.get();
    // Every certificate gets a subject key identifier. The leaf's "keyid:always" authority
    // identifier is taken from the CA's, and it fails when the issuer lacks one.
    AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    if (AIsCa) {
        AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
        AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1");
    }
    // The CA passes its own key as AIssuerKey, so it signs itself.
    if (X509_sign(cert.get(), AIssuerKey, EVP_sha256()) <= 0)
        Fail("X509_sign");
    return cert;
}

TKey NewKey()
{
    TKey key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("key generation");
    return key;
}

// Statuses not listed get the generic phrase "Status"; only the number is taken from the route.
QByteArray ReasonPhrase(int AStatus)
{
    switch (AStatus) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

struct TTestHttpsServer::TImpl
{
    TOptions Options;
    QTemporaryDir Dir;
    QString CaPath;
    SSL_CTX *Ctx = nullptr;
    int ListenFd = -1;
    // A pipe whose write end the destructor uses to wake the thread out of poll.
    int WakeRead = -1, WakeWrite = -1;
    quint16 Port = 0;
    std::thread Thread;

    mutable std::mutex Mutex;
    std::condition_variable StopSignal;
    bool Stop = false;           // guarded by Mutex
    int CurrentFd = -1;          // guarded by Mutex: the connection being served
    std::vector<TRoute> Routes;  // guarded by Mutex
    QStringList Targets;         // guarded by Mutex
    std::vector<std::pair<SSL *, int>> Held; // server thread only, then the destructor

    void Run();
    void Serve(int AFd);
    // ARoute in place of any route of its prefix.
    void Replace(TRoute ARoute)
    {
        std::lock_guard lock(Mutex);
        std::erase_if(Routes, [&](const TRoute &o) { return o.Prefix == ARoute.Prefix; });
        Routes.push_back(std::move(ARoute));
    }
    bool Stopping() const
    {
        std::lock_guard lock(Mutex);
        return Stop;
    }
    // Waits APauseMs or until the server stops; false when it stops.
    bool Pause(int APauseMs)
    {
        std::unique_lock lock(Mutex);
        return !StopSignal.wait_for(lock, std::chrono::milliseconds(APauseMs), [this] { return Stop; });
    }
    // Longest prefix wins: with routes "/" and "/files", "/files/a" gets "/files". It returns a
    // copy, so serving continues outside the lock while a test replaces routes.
    TRoute RouteFor(const QString &ATarget) const
    {
        std::lock_guard lock(Mutex);
        const TRoute *best = nullptr;
        for (const TRoute &r : Routes)
            if (ATarget.startsWith(r.Prefix) && (!best || r.Prefix.size() > best->Prefix.size()))
                best = &r;
        if (best)
            return *best;
        TRoute notFound;
        notFound.Status = 404;
        notFound.Body = "Not found";
        return notFound;
    }
};

TTestHttpsServer::TTestHttpsServer(TOptions AOptions) : F(std::make_unique<TImpl>())
{
    F->Options = AOptions;
    // A client that hangs up mid-answer must not kill the test process.
    ::signal(SIGPIPE, SIG_IGN);
    if (!F->Dir.isValid())
        Fail("temporary folder");

    TKey caKey = NewKey();
    TCert ca = MakeCertificate(caKey.get(), "Quillmarsh test CA", nullptr, caKey.get(), true);
    TKey serverKey = NewKey();
    TCert server = MakeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);

    F->CaPath = F->Dir.filePath(QStringLiteral("test-ca.pem"));
    BIO *out = BIO_new_file(F->CaPath.toLocal8Bit().constData(), "w");
    if (!out)
        Fail("writing the CA file");
    const bool written = PEM_write_bio_X509(out, ca.get()) == 1;
    BIO_free(out);
    if (!written)
        Fail("writing the CA file");

    F->Ctx = SSL_CTX_new(TLS_server_method());
    if (!F->Ctx)
        Fail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(F->Ctx, AOptions.Tls13Only ? TLS1_3_VERSION : TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(F->Ctx, server.get()) != 1 ||
        SSL_CTX_use_PrivateKey(F->Ctx, serverKey.get()) != 1 || SSL_CTX_check_private_key(F->Ctx) != 1)
        Fail("server certificate");

    // Port 0 lets the kernel pick a free port, and getsockname reads it back for BaseURL().
    F->ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (F->ListenFd < 0)
        Fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(F->ListenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(F->ListenFd, 16) != 0 ||
        ::getsockname(F->ListenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        Fail("bind/listen on 127.0.0.1");
    F->Port = ntohs(addr.sin_port);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        Fail("pipe");
    F->WakeRead = pipeFds[0];
    F->WakeWrite = pipeFds[1];

    // The thread keeps a raw pointer to the implementation. This holds because the destructor
    // joins the thread before F is released.
    F->Thread = std::thread([impl = F.get()] { impl->Run(); });
}

// Stops in this order: set Stop and shut the current socket down under the lock, wake Pause and
// then poll, and join. Only after the join are the held connections, sockets and context freed,
// since the thread uses them.
TTestHttpsServer::~TTestHttpsServer()
{
    {
        std::lock_guard lock(F->Mutex);
        F->Stop = true;
        // Wakes a read or write blocked on the connection being served.
        if (F->CurrentFd >= 0)
            ::shutdown(F->CurrentFd, SHUT_RDWR);
    }
    F->StopSignal.notify_all();
    const char wake = 1;
    [[maybe_unused]] const ssize_t w = ::write(F->WakeWrite, &wake, 1);
    if (F->Thread.joinable())
        F->Thread.join();
    for (auto &[ssl, fd] : F->Held) {
        SSL_free(ssl);
        ::close(fd);
    }
    ::close(F->ListenFd);
    ::close(F->WakeRead);
    ::close(F->WakeWrite);
    SSL_CTX_free(F->Ctx);
}

QString TTestHttpsServer::BaseURL() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(F->Port);
}

QString TTestHttpsServer::CaFile() const { return F->CaPath; }

void TTestHttpsServer::SetRoute(const QString &APrefix, int AStatus, const QByteArray &ABody)
{
    TRoute r;
    r.Prefix = APrefix;
    r.Status = AStatus;
    r.Body = ABody;
    F->Replace(std::move(r));
}

void TTestHttpsServer::SetRedirect(const QString &APrefix, int AStatus, const QString &ALocation)
{
    TRoute r;
    r.Prefix = APrefix;
    r.Status = AStatus;
    r.Location = ALocation.toUtf8();
    F->Replace(std::move(r));
}

void TTestHttpsServer::SetMisstatedRoute(const QString &APrefix, const QByteArray &ABody, qint64 ADeclaredLength)
{
    TRoute r;
    r.Prefix = APrefix;
    r.Body = ABody;
    r.DeclaredLength = ADeclaredLength;
    F->Replace(std::move(r));
}

void TTestHttpsServer::SetSlowRoute(const QString &APrefix, const QByteArray &ABody, int AChunkBytes,
                                    int APauseMs)
{
    TRoute r;
    r.Prefix = APrefix;
    r.Body = ABody;
    // At least one byte per chunk, so the send loop advances and a non-zero ChunkBytes always
    // selects chunked sending.
    r.ChunkBytes = std::max(1, AChunkBytes);
    r.PauseMs = std::max(0, APauseMs);
    F->Replace(std::move(r));
}

QStringList TTestHttpsServer::RequestedTargets() const
{
    std::lock_guard lock(F->Mutex);
    return F->Targets;
}

void TTestHttpsServer::TImpl::Run()
{
    while (!Stopping()) {
        pollfd fds[2] = {{ListenFd, POLLIN, 0}, {WakeRead, POLLIN, 0}};
        // An error, an interrupted poll or the wake byte loops back to check Stopping. The wake
        // byte is never read, so poll keeps returning until the loop exits.
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            continue;
        const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(Mutex);
            // Checking Stop under the lock that publishes CurrentFd means either the destructor
            // sees this socket and shuts it down, or this thread sees Stop and drops the
            // connection.
            if (Stop) {
                ::close(fd);
                break;
            }
            CurrentFd = fd;
        }
        Serve(fd);
    }
}

void TTestHttpsServer::TImpl::Serve(int AFd)
{
    // A silent client cannot hold the server for long.
    timeval tv{20, 0};
    ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    SSL *ssl = SSL_new(Ctx);
    bool hold = false;
    // Clears CurrentFd under the lock before closing, so the destructor never shuts down a socket
    // that has already been closed. A held connection is kept open in Held until destruction.
    auto finish = [&] {
        {
            std::lock_guard lock(Mutex);
            CurrentFd = -1;
        }
        if (hold) {
            Held.emplace_back(ssl, AFd);
        } else {
            if (ssl)
                SSL_free(ssl);
            ::close(AFd);
        }
        ERR_clear_error();
    };
    if (!ssl || SSL_set_fd(ssl, AFd) != 1 || SSL_accept(ssl) != 1) {
        finish();
        return;
    }

    QByteArray request;
    char buf[4096];
    // Reads until the end of the headers or 64 KiB; any request body is ignored.
    while (!request.contains("\r\n\r\n") && request.size() < 65536) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0)
            break;
        request.append(buf, n);
    }
    const int lineEnd = request.indexOf("\r\n");
    // Splits the request line by spaces, so "GET /a HTTP/1.1" gives the target "/a". Any other
    // number of parts gets no answer.
    const QList<QByteArray> parts = request.left(std::max(0, lineEnd)).split(' ');
    if (lineEnd < 0 || parts.size() != 3) {
        finish();
        return;
    }
    const QString target = QString::fromLatin1(parts[1]);
    {
        std::lock_guard lock(Mutex);
        Targets.append(target);
    }
    // The target is recorded, but the connection stays open with no reply until the server is
    // destroyed.
    if (Options.NeverAnswer) {
        hold = true;
        finish();
        return;
    }

    const TRoute route = RouteFor(target);
    // For example, status 404 gives "HTTP/1.1 404 Not Found". Content-Length is the declared
    // length when it is not negative, and the body's size otherwise.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.Status) + ' ' + ReasonPhrase(route.Status) + "\r\n";
    if (!route.Location.isEmpty())
        head += "Location: " + route.Location + "\r\n";
    head += "Content-Type: application/octet-stream\r\nContent-Length: " +
            QByteArray::number(route.DeclaredLength >= 0 ? route.DeclaredLength : route.Body.size()) +
            "\r\nConnection: close\r\n\r\n";
    auto send = [&](const char *AData, qsizetype ASize) {
        // An empty piece counts as sent without calling SSL_write. Any other piece succeeds only
        // if it was written whole.
        return ASize == 0 || SSL_write(ssl, AData, static_cast<int>(ASize)) == ASize;
    };
    bool ok = send(head.constData(), head.size());
    if (route.ChunkBytes == 0) {
        ok = ok && send(route.Body.constData(), route.Body.size());
    } else {
        // With a 10-byte body in 4-byte chunks, the loop sends 4, pauses, sends 4, pauses, and
        // sends 2. A stop during a pause ends the answer early.
        for (qsizetype at = 0; ok && at < route.Body.size(); at += route.ChunkBytes) {
            if (at > 0 && !Pause(route.PauseMs))
                ok = false;
            else
                ok = send(route.Body.constData() + at, std::min<qsizetype>(route.ChunkBytes, route.Body.size() - at));
        }
    }
    // The TLS close notice is sent only after a complete answer; otherwise the socket is simply
    // closed.
    if (ok)
        SSL_shutdown(ssl);
    finish();
}
