// Update-check test support: a tiny HTTP or HTTPS server on 127.0.0.1 that
// answers every request with one canned response (or with nothing at all,
// only a head, or a body that never ends) after the redirects its path asks
// for, and an updater configuration for version 1.2.0, build 34.
#pragma once

#include "app/Updater.h"

#include <QByteArray>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

// The HTTPS server's certificate (for 127.0.0.1, its own issuer, valid from
// 2000 to 2100) and its key; made for these tests only.
inline QSslCertificate feedServerCertificate() {
    return QSslCertificate(
        QByteArrayLiteral("-----BEGIN CERTIFICATE-----\n"
                          "MIIBeTCCAR6gAwIBAgIBATAKBggqhkjOPQQDAjAiMSAwHgYDVQQDDBdVcGRhdGUg\n"
                          "ZmVlZCB0ZXN0IHNlcnZlcjAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAw\n"
                          "MFowIjEgMB4GA1UEAwwXVXBkYXRlIGZlZWQgdGVzdCBzZXJ2ZXIwWTATBgcqhkjO\n"
                          "PQIBBggqhkjOPQMBBwNCAARlFsa63EVKlf/rSI97Igvnu1JwPHlGvrgTOsH8Bi83\n"
                          "0quXCytpPbpm038q7ehav+RxnwVa0ipez+f3TtMBtrK1o0MwQTAPBgNVHRMBAf8E\n"
                          "BTADAQH/MA8GA1UdEQQIMAaHBH8AAAEwHQYDVR0OBBYEFPKbZHoaKhAJVe4oKJhH\n"
                          "oAR3UjVoMAoGCCqGSM49BAMCA0kAMEYCIQDBDsRRnigMaqYj0QtC6bMuH6ZkV6N6\n"
                          "f2/NbO1Vsw5MIwIhANN3aB/W5lq8XAQUpMrflXySexKecDkl0Exs0+KNcLNW\n"
                          "-----END CERTIFICATE-----\n"));
}
inline QSslKey feedServerKey() {
    return QSslKey(
        QByteArrayLiteral("-----BEGIN PRIVATE KEY-----\n"
                          "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgvgZTMe36f7uHhocF\n"
                          "IMsRLnn2KgxEwrJIoocoKVCxCv2hRANCAARlFsa63EVKlf/rSI97Igvnu1JwPHlG\n"
                          "vrgTOsH8Bi830quXCytpPbpm038q7ehav+RxnwVa0ipez+f3TtMBtrK1\n"
                          "-----END PRIVATE KEY-----\n"),
        QSsl::Ec);
}

// While it lives, HTTPS requests trust the test server's certificate.
class TrustFeedServerCertificate {
public:
    TrustFeedServerCertificate() : previous_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration configuration = previous_;
        configuration.addCaCertificate(feedServerCertificate());
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    ~TrustFeedServerCertificate() { QSslConfiguration::setDefaultConfiguration(previous_); }
    TrustFeedServerCertificate(const TrustFeedServerCertificate&) = delete;
    TrustFeedServerCertificate& operator=(const TrustFeedServerCertificate&) = delete;

private:
    QSslConfiguration previous_;
};

class FeedServer : public QObject {
public:
    enum class Scheme { Http, Https };

    explicit FeedServer(Scheme scheme = Scheme::Http) : scheme_(scheme) {
        if (scheme == Scheme::Https) {
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(feedServerCertificate());
            configuration.setPrivateKey(feedServerKey());
            server->setSslConfiguration(configuration);
            server_ = std::move(server);
        } else {
            server_ = std::make_unique<QTcpServer>();
        }
        server_->listen(QHostAddress::LocalHost);
        // A secure connection is pending once its handshake is done.
        connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool isListening() const { return server_->isListening(); }
    QUrl url(const QString& path = QStringLiteral("/feed.json")) const {
        return QUrl(
            QStringLiteral("%1://127.0.0.1:%2%3")
                .arg(scheme_ == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
                .arg(server_->serverPort())
                .arg(path));
    }
    // A location `hops` redirects away from the canned answer: each request
    // for it is redirected to the one a hop nearer, on this server.
    QUrl urlAfterRedirects(int hops) const { return url(QStringLiteral("/hops/%1").arg(hops)); }
    int requests() const { return requests_; }

    void answer(const QByteArray& body, const QByteArray& status = "200 OK",
                const QByteArray& extraHeaders = {}) {
        response_ = response(body, status, extraHeaders);
        mode_ = Mode::Answer;
    }
    void answerFeed(const QByteArray& json) { answer(json); }
    // The body without its length: it ends where the connection closes.
    void answerWithoutLength(const QByteArray& body) {
        response_ = head("200 OK", {}) + body;
        mode_ = Mode::Answer;
    }
    // Only the head of an answer that states this length; then nothing.
    void stateLengthOnly(qint64 length) {
        response_ = head("200 OK", "Content-Length: " + QByteArray::number(length) + "\r\n");
        mode_ = Mode::HeadOnly;
    }
    // A body without a length that never ends, sent as fast as it is taken.
    void streamEndlessly() {
        response_ = head("200 OK", {});
        mode_ = Mode::Endless;
    }
    void redirectTo(const QUrl& target) {
        response_ = redirection(target);
        mode_ = Mode::Answer;
    }
    // Reads requests and never answers.
    void stayQuiet() { mode_ = Mode::Quiet; }
    qint64 bytesStreamed() const { return streamed_; }

private:
    void serve(QTcpSocket* socket) {
        QByteArray& received = pending_[socket];
        received += socket->readAll();
        if (!received.contains("\r\n\r\n")) {
            return;
        }
        const QByteArray request = pending_.take(socket);
        ++requests_;
        // "GET /hops/N HTTP/1.1": redirected to /hops/N-1 while N is above 0.
        const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
        if (requestLine.size() == 3 && requestLine[1].startsWith("/hops/")) {
            const int hops = requestLine[1].mid(6).toInt();
            if (hops > 0) {
                socket->write(redirection(urlAfterRedirects(hops - 1)));
                socket->disconnectFromHost();
                return;
            }
        }
        switch (mode_) {
        case Mode::Quiet:
            return;
        case Mode::HeadOnly:
            socket->write(response_);
            return;
        case Mode::Endless:
            socket->write(response_);
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { stream(socket); });
            stream(socket);
            return;
        case Mode::Answer:
            socket->write(response_);
            socket->disconnectFromHost();
            return;
        }
    }
    // Keeps a little more than the socket takes at once waiting to be sent.
    void stream(QTcpSocket* socket) {
        static const QByteArray chunk(64 * 1024, ' ');
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 2 * chunk.size()) {
            socket->write(chunk);
            streamed_ += chunk.size();
        }
    }
    static QByteArray response(const QByteArray& body, const QByteArray& status,
                               const QByteArray& extraHeaders) {
        return head(status,
                    extraHeaders + "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
               body;
    }
    static QByteArray redirection(const QUrl& target) {
        return response({}, "302 Found", "Location: " + target.toEncoded() + "\r\n");
    }
    static QByteArray head(const QByteArray& status, const QByteArray& headers) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + headers +
               "Connection: close\r\n\r\n";
    }

    enum class Mode { Answer, Quiet, HeadOnly, Endless };
    Scheme scheme_;
    std::unique_ptr<QTcpServer> server_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QByteArray response_;
    Mode mode_ = Mode::Answer;
    int requests_ = 0;
    qint64 streamed_ = 0;
};

inline app::UpdaterConfiguration configurationFor(const QUrl& feed) {
    app::UpdaterConfiguration configuration;
    configuration.feedUrl = feed;
    configuration.currentVersion = QStringLiteral("1.2.0");
    configuration.currentBuild = QStringLiteral("34");
    // A whole check, fifty redirects included, takes the loaded machine of
    // a CI run seconds; the time-out only ends a check nothing answers (the
    // test of the time-out sets a short one).
    configuration.timeoutMs = 60000;
    return configuration;
}
