// Update-check test support: a tiny HTTP server on 127.0.0.1 that answers
// every request with one canned response (or with nothing at all), and an
// updater configuration for version 1.2.0, build 34.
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
        response_ = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + extraHeaders +
                    "Content-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
        silent_ = false;
    }
    void answerFeed(const QByteArray& json) { answer(json); }
    void redirectTo(const QUrl& target) {
        answer({}, "302 Found", "Location: " + target.toEncoded() + "\r\n");
    }
    // Reads requests and never answers.
    void stayQuiet() { silent_ = true; }

private:
    void serve(QTcpSocket* socket) {
        QByteArray& received = pending_[socket];
        received += socket->readAll();
        if (!received.contains("\r\n\r\n")) {
            return;
        }
        pending_.remove(socket);
        ++requests_;
        if (silent_) {
            return;
        }
        socket->write(response_);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QByteArray response_;
    bool silent_ = false;
    int requests_ = 0;
};

inline app::UpdaterConfiguration configurationFor(const QUrl& feed) {
    app::UpdaterConfiguration configuration;
    configuration.feedUrl = feed;
    configuration.currentVersion = QStringLiteral("1.2.0");
    configuration.currentBuild = QStringLiteral("34");
    configuration.timeoutMs = 5000;
    return configuration;
}
