// Value texts do not follow the process's locale: with the application object
// created under a locale whose decimal point is a comma (which sets the C
// library's locale from the environment), the device layer and the console
// still write "F5.6".
#include "ConsoleSession.h"
#include "device/PropertyText.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <gmock/gmock.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <memory>
#include <string>

#include <unistd.h>

// The C library keeps the locale search path that LOCPATH gives for good:
// not a leak of ours (read by the leak checker of sanitizer builds).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

namespace console_test {
namespace {

using ::testing::HasSubstr;

bool localeWorks(const char* name) {
    const bool works = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, "C");
    return works;
}

// A German locale: the installed one, or else one built with localedef (from
// the locale sources of the "locales" package) into a folder of the build
// tree, once for all test processes, and found through LOCPATH. Empty when
// neither can be had.
std::string germanLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
        if (localeWorks(name)) {
            return name;
        }
    }
    namespace fs = std::filesystem;
    const fs::path folder = KV_TEST_LOCALE_DIR;
    const fs::path built = folder / "de_DE.UTF-8";
    std::error_code error;
    if (!fs::exists(built / "LC_NUMERIC", error)) {
        // Built aside and then renamed into place: a test running at the
        // same time sees the whole locale or none.
        const fs::path building = folder / ("building-" + std::to_string(::getpid()));
        fs::create_directories(folder, error);
        const std::string command =
            "localedef -c -i de_DE -f UTF-8 '" + building.string() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int ignored = std::system(command.c_str()); // warnings give 1
        fs::rename(building, built, error);
        fs::remove_all(building, error);
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    if (localeWorks("de_DE.UTF-8")) {
        return "de_DE.UTF-8";
    }
    ::unsetenv("LOCPATH");
    return {};
}

std::string cLibraryText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

class CommaLocale : public ConsoleSession {
protected:
    void SetUp() override {
        const std::string name = germanLocale();
        if (name.empty()) {
            GTEST_SKIP() << "no German locale: none is installed and localedef cannot build one";
        }
        ::setenv("LC_ALL", name.c_str(), 1);
        // As in the program, the application object takes the locale from
        // the environment; C++ streams and Qt's default locale follow too.
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        std::locale::global(std::locale(name));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ASSERT_EQ(cLibraryText(5.6), "5,6") << "the comma locale is not in effect";
        ConsoleSession::SetUp();
        connectCamera();
    }

    void TearDown() override {
        if (!app_) {
            return;
        }
        ConsoleSession::TearDown();
        app_.reset();
        QLocale::setDefault(QLocale::c());
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LC_ALL");
    }

private:
    int argc_ = 1;
    char name_[16] = "locale_texts";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(CommaLocale, PropertyTextsKeepTheirDecimalPoint) {
    EXPECT_EQ(cli::formatFNumber(560), "F5.6");
    EXPECT_EQ(cli::formatFNumber(355), "F3.6");
    EXPECT_EQ(cli::formatFNumber(65530), "F655.3");
    EXPECT_EQ(cli::formatFNumber(995), "F10");
    EXPECT_EQ(cli::formatShutterSpeed((5u << 16) | 2u), "2.1\"");

    // The lists the bridge hands to the window.
    sim::setPropertyValues(0x100, {280, 560, 1100});
    sim::setPropertyValue(0x100, 560);
    const QVariantMap values = device->exposureValues();
    EXPECT_EQ(values.value("aperture_values").toStringList().join(' ').toStdString(),
              "F2.8 F5.6 F11");
    EXPECT_EQ(values.value("aperture_current_value").toString().toStdString(), "F5.6");
}

TEST_F(CommaLocale, ConsoleTextsKeepTheirDecimalPointAndDigits) {
    setPossible(0x100, {280, 560});
    sim::setPropertyValue(0x100, 560);
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.printAperture(); }), "F5.6\n");
    EXPECT_THAT(run("y\n-1\n", [](cli::CameraDevice& d) { d.chooseAperture(); }),
                HasSubstr("[0] F2.8\n[1] F5.6\n"));
    // Hexadecimal handles are not grouped into thousands.
    EXPECT_EQ(run("",
                  [](cli::CameraDevice& d) {
                      d.onContentsTransfer(SCRSDK::CrNotify_ContentsTransfer_Start, 0x12345678,
                                           nullptr);
                  }),
              "[START] Contents Handle: 0x 12345678\n");
}

} // namespace
} // namespace console_test
