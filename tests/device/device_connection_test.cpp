// The connection's facts on their own: each report of the camera is taken
// for the connection it belongs to, in whatever order the reports of
// several connections come, and the connections that have ended are told
// exactly (their SDK handles go with them).
#include "device/CameraDeviceConnection.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using cli::CameraConnection;
using End = CameraConnection::End;
using Id = CameraConnection::Id;

// Connects and has the camera report it; answers the connection.
Id connectAndReport(CameraConnection& connection) {
    const Id id = connection.connectAsked();
    connection.connectAccepted(id);
    EXPECT_FALSE(connection.connectionReported(id));
    return id;
}

TEST(DeviceConnectionTest, EachEndIsTakenForItsOwnConnectionInAnyOrder) {
    CameraConnection connection;
    const Id first = connectAndReport(connection);
    ASSERT_EQ(connection.disconnectAsked(), CameraConnection::Disconnect::now);
    const Id second = connectAndReport(connection);
    ASSERT_EQ(connection.disconnectAsked(), CameraConnection::Disconnect::now);
    const Id third = connectAndReport(connection);
    EXPECT_FALSE(connection.isIdle());

    // The second connection's end comes before the first one's.
    EXPECT_EQ(connection.endReported(second), End::earlier);
    EXPECT_EQ(connection.takeEnded(), std::vector<Id>{second});
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(connection.endReported(first), End::earlier);
    EXPECT_EQ(connection.takeEnded(), std::vector<Id>{first});
    EXPECT_TRUE(connection.isOpen());

    // The third one the camera ends by itself: a loss, once.
    EXPECT_EQ(connection.endReported(third), End::lost);
    EXPECT_EQ(connection.endReported(third), End::none);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_TRUE(connection.isIdle());
    EXPECT_TRUE(connection.takeEnded().empty());
    // Over for good at the next connect.
    const Id fourth = connection.connectAsked();
    EXPECT_EQ(connection.takeEnded(), std::vector<Id>{third});
    connection.connectRefused(fourth);
    EXPECT_TRUE(connection.isIdle());
}

// The current connection's own end, reported while an earlier one's is
// still to come, ends the current one (asked for or not).
TEST(DeviceConnectionTest, TheCurrentEndIsNotTakenForAnEarlierOne) {
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked);
        CameraConnection connection;
        const Id first = connectAndReport(connection);
        ASSERT_EQ(connection.disconnectAsked(), CameraConnection::Disconnect::now);
        const Id second = connectAndReport(connection);
        if (asked) {
            ASSERT_EQ(connection.disconnectAsked(), CameraConnection::Disconnect::now);
        }
        EXPECT_EQ(connection.endReported(second), asked ? End::asked : End::lost);
        EXPECT_FALSE(connection.isIdle()); // the first one's end is still to come
        EXPECT_EQ(connection.endReported(first), End::earlier);
        EXPECT_TRUE(connection.isIdle());
    }
}

// A disconnect the SDK refused leaves nothing asked for: the camera's own
// end later is a loss.
TEST(DeviceConnectionTest, AnEndAfterARefusedDisconnectIsALoss) {
    CameraConnection connection;
    const Id id = connectAndReport(connection);
    ASSERT_EQ(connection.disconnectAsked(), CameraConnection::Disconnect::now);
    connection.disconnectRefused(id);
    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(connection.endReported(id), End::lost);
}

} // namespace
