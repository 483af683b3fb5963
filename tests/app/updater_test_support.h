// Update-check test support: a tiny HTTP server on 127.0.0.1 that answers
// every request with one canned response (or with nothing at all, only a
// head, or a body that never ends), and an updater configuration for version
// 1.2.0, build 34.
#pragma once

#include "app/Updater.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class FeedServer : public QObject {
public:
    FeedServer() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool isListening() const { return server_.isListening(); }
    QUrl url(const QString& path = QStringLiteral("/feed.json")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    int requests() const { return requests_; }

    void answer(const QByteArray& body, const QByteArray& status = "200 OK",
                const QByteArray& extraHeaders = {}) {
        response_ =
            head(status,
                 extraHeaders + "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
            body;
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
        answer({}, "302 Found", "Location: " + target.toEncoded() + "\r\n");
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
        pending_.remove(socket);
        ++requests_;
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
    static QByteArray head(const QByteArray& status, const QByteArray& headers) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + headers +
               "Connection: close\r\n\r\n";
    }

    enum class Mode { Answer, Quiet, HeadOnly, Endless };
    QTcpServer server_;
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
