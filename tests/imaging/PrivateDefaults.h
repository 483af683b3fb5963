// A private standard user-defaults store for each test (also used by the
// camera tests).
#pragma once

#include "platform/UserDefaults.h"
#include "support/standard_defaults_written.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

class PrivateDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        platform::UserDefaults::setStandardPath(dir_.filePath(QStringLiteral("defaults.json")));
    }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

private:
    QTemporaryDir dir_;
    StandardDefaultsWritten written_;
};
