// Memory-card contents and their transfer in the simulated camera.
#include "sdk_fixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <filesystem>

using namespace SCRSDK;
using namespace sdktest;

namespace {

class Contents : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        handle = connect(rec);
        // An empty prefix and -1 as the number are passed here. PullContentsFile calls that give
        // no folder of their own write into this folder, and the tests compare written paths
        // against it.
        ASSERT_EQ(SetSaveInfo(handle, dir.path().toStdString().c_str(), "", -1), 0);
    }

    // A snapshot of the card. contents[i] holds the handles of folders[i], so both vectors have
    // the same length and order.
    struct Listing {
        std::vector<std::string> folders;
        std::vector<std::vector<CrContentHandle>> contents;
    };

    // Calls GetDateFolderList, then GetContentsHandleList for each folder. Names and handles are
    // copied out before each library-owned array is released, so the result stays usable after the
    // release calls. Failures are EXPECTs, not ASSERTs: a failing call leaves a shorter or empty
    // listing, and the callers' own ASSERTs then stop the test.
    Listing list() {
        Listing out;
        CrMtpFolderInfo* folders = nullptr;
        std::uint32_t count = 0;
        EXPECT_EQ(GetDateFolderList(handle, &folders, &count), 0);
        for (std::uint32_t i = 0; i < count; ++i) {
            // The reported size counts the terminating null. A folder named "2024-01-01" must
            // report 11.
            EXPECT_EQ(folders[i].folderNameSize, std::strlen(folders[i].folderName) + 1);
            out.folders.emplace_back(folders[i].folderName);
            CrContentHandle* handles = nullptr;
            std::uint32_t n = 0;
            EXPECT_EQ(GetContentsHandleList(handle, folders[i].handle, &handles, &n), 0);
            // With handles null and n 0, the range [null, null) copies nothing, so an empty folder
            // gives an empty vector.
            out.contents.emplace_back(handles, handles + n);
            // Only an array the library handed out is given back; an empty folder may return null.
            if (handles != nullptr) {
                EXPECT_EQ(ReleaseContentsHandleList(handle, handles), 0);
            }
        }
        if (folders != nullptr) {
            EXPECT_EQ(ReleaseDateFolderList(handle, folders), 0);
        }
        return out;
    }

    QTemporaryDir dir;
    CrDeviceHandle handle = 0;
};

TEST_F(Contents, DefaultCardHasPicturesInDateFolders) {
    const auto l = list();
    ASSERT_FALSE(l.folders.empty());
    ASSERT_FALSE(l.contents[0].empty());
    CrMtpContentsInfo info;
    ASSERT_EQ(GetContentsDetailInfo(handle, l.contents[0][0], &info), 0);
    EXPECT_EQ(info.handle, l.contents[0][0]);
    EXPECT_GT(info.contentSize, 1000u);
    ASSERT_NE(info.fileName, nullptr);
    EXPECT_STREQ(info.fileName, "DSC09001.JPG");
}

TEST_F(Contents, TwoFoldersOfThreeAndTwoHundredFifty) {
    std::vector<std::string> many;
    for (int i = 1; i <= 250; ++i) {
        many.push_back("DSC" + std::to_string(10000 + i) + ".JPG");
    }
    // The second folder holds DSC10001.JPG through DSC10250.JPG. Index 249 of its handles must
    // therefore name DSC10250.JPG, which checks that order is kept over the whole list.
    sim::setCardContents({{"2024-01-01", {"A.JPG", "B.ARW", "C.HIF"}}, {"2024-01-02", many}});
    const auto l = list();
    ASSERT_EQ(l.folders.size(), 2u);
    EXPECT_EQ(l.folders[1], "2024-01-02");
    EXPECT_EQ(l.contents[0].size(), 3u);
    EXPECT_EQ(l.contents[1].size(), 250u);
    CrMtpContentsInfo info;
    ASSERT_EQ(GetContentsDetailInfo(handle, l.contents[1][249], &info), 0);
    EXPECT_STREQ(info.fileName, "DSC10250.JPG");
    // A handle the listing did not issue is refused with CrError_Contents_InvalidHandle, both as a
    // content handle here and as a folder handle below.
    EXPECT_EQ(GetContentsDetailInfo(handle, 0xDEAD, &info), CrError_Contents_InvalidHandle);
    CrContentHandle* handles = nullptr;
    std::uint32_t n = 0;
    EXPECT_EQ(GetContentsHandleList(handle, 0xBEEF, &handles, &n), CrError_Contents_InvalidHandle);

    sim::setCardContents({});
    CrMtpFolderInfo* folders = nullptr;
    // count starts at 7, so the test can tell that an empty card overwrites it with 0 rather than
    // leaving it alone.
    std::uint32_t count = 7;
    ASSERT_EQ(GetDateFolderList(handle, &folders, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(Contents, ThumbnailIntoTheCallersBlock) {
    const auto l = list();
    // The test owns the memory (0x28000 = 163840 bytes). The library writes into buf and reports
    // the used length through GetImageSize.
    std::vector<std::uint8_t> buf(0x28000);
    CrImageDataBlock block;
    block.SetSize(static_cast<std::uint32_t>(buf.size()));
    block.SetData(buf.data());
    ASSERT_EQ(GetContentsThumbnailImage(handle, l.contents[0][0], &block), 0);
    ASSERT_GT(block.GetImageSize(), 100u);
    // FF D8 is the JPEG start-of-image marker.
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xD8);
    // The same memory is now declared as only 10 bytes, too small for the thumbnail, so the call
    // must fail with Memory_Insufficient.
    block.SetSize(10);
    EXPECT_EQ(GetContentsThumbnailImage(handle, l.contents[0][0], &block),
              CrError_Memory_Insufficient);
    EXPECT_EQ(GetContentsThumbnailImage(handle, l.contents[0][0], nullptr),
              CrError_Memory_InvalidPointer);
}

TEST_F(Contents, PullWritesIntoTheSaveFolderAndNotifies) {
    const auto l = list();
    const CrContentHandle c = l.contents[0][0];
    // Arguments 0 and 1 select the full file and a smaller one: the file-size checks below require
    // the second to be smaller than contentSize. 2 is refused.
    ASSERT_EQ(PullContentsFile(handle, c, 0), 0);
    ASSERT_EQ(PullContentsFile(handle, c, 1), 0);
    EXPECT_EQ(PullContentsFile(handle, c, 2), CrError_Generic_InvalidParameter);
    // Transfer notices arrive asynchronously. Waiting makes all four visible: a start and a
    // complete for each accepted pull.
    sim::waitForNotifications();
    const auto events = rec.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].a, static_cast<std::uint32_t>(CrNotify_ContentsTransfer_Start));
    EXPECT_EQ(events[1].a, static_cast<std::uint32_t>(CrNotify_ContentsTransfer_Complete));
    EXPECT_EQ(events[1].b, c);
    // events[1] completes the first pull and events[3] the second; their text is the written path.
    const std::filesystem::path full = events[1].text;
    const std::filesystem::path reduced = events[3].text;
    EXPECT_EQ(full.filename(), "DSC09001.JPG");
    // Both pulls use the same card name. The second gets the _1 suffix because the first file is
    // already there.
    EXPECT_EQ(reduced.filename(), "DSC09001_1.JPG") << "an existing file is not replaced";
    EXPECT_EQ(full.parent_path(), dir.path().toStdString());
    CrMtpContentsInfo info;
    ASSERT_EQ(GetContentsDetailInfo(handle, c, &info), 0);
    EXPECT_EQ(std::filesystem::file_size(full), info.contentSize);
    EXPECT_LT(std::filesystem::file_size(reduced), info.contentSize);
}

// Each card name is written under its last path component only: "sub/dir/inner.JPG" becomes
// inner.JPG and "dir/" becomes dir. Names that climb out, are absolute, are empty, or are only "."
// or ".." are refused with CrError_Contents_Rejected.
TEST_F(Contents, PulledNamesStayInsideTheSaveFolder) {
    struct Case {
        const char* name;
        const char* written; // nullptr: refused
    } cases[] = {
        {"plain.JPG", "plain.JPG"},
        {"sub/dir/inner.JPG", "inner.JPG"},
        {"..", nullptr},
        {"../escape.JPG", nullptr},
        {"a/../../escape.JPG", nullptr},
        {"/etc/absolute.JPG", nullptr},
        {"", nullptr},
        {"dir/", "dir"},
        {".", nullptr},
    };
    std::vector<std::string> names;
    for (const auto& c : cases) {
        names.emplace_back(c.name);
    }
    sim::setCardContents({{"f", names}});
    const auto l = list();
    ASSERT_EQ(l.contents[0].size(), std::size(cases));
    // A second folder, used to check that a folder passed explicitly to PullContentsFile is
    // honoured.
    QTemporaryDir outer;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const CrError e = PullContentsFile(handle, l.contents[0][i], 0);
        if (cases[i].written == nullptr) {
            EXPECT_EQ(e, CrError_Contents_Rejected);
        } else {
            EXPECT_EQ(e, 0);
            EXPECT_TRUE(QDir(dir.path()).exists(cases[i].written));
        }
    }
    // Also for a name the caller passes.
    EXPECT_EQ(PullContentsFile(handle, l.contents[0][0], 0, nullptr, "../x.JPG"),
              CrError_Contents_Rejected);
    // With an explicit folder and name, the file lands there under the given name instead of in
    // the save folder.
    EXPECT_EQ(PullContentsFile(handle, l.contents[0][0], 0, outer.path().toStdString().c_str(),
                               "given.JPG"),
              0);
    EXPECT_TRUE(QDir(outer.path()).exists("given.JPG"));
    // The save folder's parent is where "../escape.JPG" would have landed, so nothing may appear
    // there.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::path(dir.path().toStdString()).parent_path() / "escape.JPG"));
}

} // namespace
