/*
 * Exercises the snapshot key handler, which renders an editor into PNG files in a folder on the
 * desktop. A fixture points HOME at a fresh temporary folder for each test, so the desktop and its
 * PluginScreenshots folder are created, inspected and removed there. Each press captures standard
 * error so the handler's messages can be compared. The tests cover which key combinations count,
 * writing and then replacing the three scaled files, targets blocked by a file or a folder, and a
 * write cut short by a file size limit, where the earlier files must keep their content.
 */
#include <SnapshotKey.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace
{
// An editor stand-in painted in one colour, or in noise that PNG cannot
// compress (to make files large).
struct FakeEditor : juce::Component
{
    FakeEditor (int w, int h) { setSize (w, h); }

    void paint (juce::Graphics& g) override
    {
        // A plain fill keeps the PNG small. The noise path below is used only where files must be
        // large.
        if (! noise)
        {
            g.fillAll (colour);
            return;
        }
        // A fixed seed gives the same noise on every run, and OR-ing in 0xff000000 makes each
        // pixel opaque.
        juce::Random random (1234);
        for (int y = 0; y < getHeight(); ++y)
            for (int x = 0; x < getWidth(); ++x)
            {
                g.setColour (juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));
                g.fillRect (x, y, 1, 1);
            }
    }

    juce::Colour colour { juce::Colours::darkred };
    bool noise = false;
};

const juce::KeyPress altS ('s', juce::ModifierKeys::altModifier, 0);

// Every test gets a fresh home folder: JUCE finds the desktop through $HOME.
struct SnapshotKey : ::testing::Test
{
    void SetUp() override
    {
        // HOME may be unset, in which case oldHome stays empty and TearDown leaves the variable as
        // SetUp set it.
        if (const char* h = std::getenv ("HOME"))
            oldHome = h;
        // createTempFile gives an unused name, and createDirectory then turns that name into a
        // folder.
        home = juce::File::createTempFile ("home");
        ASSERT_TRUE (home.createDirectory().wasOk());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("PluginScreenshots");
        // Confirms that the screenshot folder resolves inside the temporary home, so the tests
        // write nothing to the real desktop.
        ASSERT_TRUE (folder.isAChildOf (home));
    }

    void TearDown() override
    {
        if (oldHome.isNotEmpty())
            ::setenv ("HOME", oldHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    // Standard error is captured around the call because the handler reports its outcome there.
    // When consumed is given, it receives the handler's return value.
    std::string press (juce::Component& editor, const juce::KeyPress& key = altS, bool* consumed = nullptr)
    {
        ::testing::internal::CaptureStderr();
        const bool result = handleSnapshotKey (editor, key, "LumoMonitor");
        if (consumed != nullptr)
            *consumed = result;
        return ::testing::internal::GetCapturedStderr();
    }

    juce::File file (int scale) const { return folder.getChildFile ("LumoMonitor_" + juce::String (scale) + ".png"); }

    juce::StringArray folderContents() const
    {
        juce::StringArray names;
        // The first search skips hidden files and the second finds only names that start with a
        // dot, so together they list everything, including hidden leftovers. Sorting is
        // case-sensitive, which fixes the order for comparison.
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            names.add (f.getFileName());
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::String oldHome;
    juce::File home, folder;
};

TEST_F (SnapshotKey, OnlyAltSAlone)
{
    using M = juce::ModifierKeys;
    // Upper-case S is accepted. Any extra modifier, a held mouse button, or the key code 256 above
    // s rejects the press.
    const struct
    {
        int code, modifiers;
        bool expected;
    } table[] = {
        { 's', M::altModifier, true },
        { 'S', M::altModifier, true },
        { 's', M::altModifier | M::shiftModifier, false },
        { 's', M::commandModifier, false },
        { 's', M::altModifier | M::ctrlModifier, false },
        { 's', M::altModifier | M::leftButtonModifier, false },
        { 's', 0, false },
        { 'a', M::altModifier, false },
        { 's' + 256, M::altModifier, false },
    };
    for (const auto& row : table)
        EXPECT_EQ (lumo::snapshot::isSnapshotKey (juce::KeyPress (row.code, row.modifiers, 0)), row.expected)
            << row.code << " with modifiers " << row.modifiers;

    // A rejected press prints nothing, returns false and must not even create the folder.
    FakeEditor editor (40, 30);
    bool consumed = true;
    EXPECT_EQ (press (editor, juce::KeyPress ('s', M::altModifier | M::shiftModifier, 0), &consumed), "");
    EXPECT_FALSE (consumed);
    EXPECT_FALSE (folder.exists());
}

TEST_F (SnapshotKey, WritesThreeScalesIntoANewFolderAndReplacesThemNextTime)
{
    FakeEditor editor (375, 200);
    // The handler must create the desktop and the screenshot folder itself.
    ASSERT_FALSE (folder.getParentDirectory().exists()); // no desktop folder yet

    bool consumed = false;
    const auto expectedLines = "Screenshot saved at double resolution to: " + file (2).getFullPathName() + "\n"
                             + "Screenshot saved at quadruple resolution to: " + file (4).getFullPathName() + "\n"
                             + "Screenshot saved at eight-times resolution to: " + file (8).getFullPathName() + "\n";
    EXPECT_EQ (press (editor, altS, &consumed), expectedLines.toStdString());
    EXPECT_TRUE (consumed);

    // Each scale multiplies the 375 x 200 editor, so 8 gives 3000 x 1600. The centre pixel
    // confirms that the painted colour survived.
    const struct { int scale, w, h; } sizes[] = { { 2, 750, 400 }, { 4, 1500, 800 }, { 8, 3000, 1600 } };
    for (const auto& s : sizes)
    {
        const auto image = juce::ImageFileFormat::loadFrom (file (s.scale));
        ASSERT_TRUE (image.isValid()) << s.scale;
        EXPECT_EQ (image.getWidth(), s.w);
        EXPECT_EQ (image.getHeight(), s.h);
        EXPECT_EQ (image.getPixelAt (s.w / 2, s.h / 2), juce::Colours::darkred);
    }
    EXPECT_EQ (folderContents(), juce::StringArray ({ "LumoMonitor_2.png", "LumoMonitor_4.png", "LumoMonitor_8.png" }));

    // A second press with a new colour must overwrite the same three files, not add new names.
    editor.colour = juce::Colours::navy;
    EXPECT_EQ (press (editor), expectedLines.toStdString());
    for (int scale : { 2, 4, 8 })
        EXPECT_EQ (juce::ImageFileFormat::loadFrom (file (scale)).getPixelAt (10, 10), juce::Colours::navy) << scale;
    EXPECT_EQ (folderContents().size(), 3);
}

TEST_F (SnapshotKey, TargetsThatCannotBeWrittenFailTheWholeSave)
{
    FakeEditor editor (40, 30);

    // The folder's name is taken by a file.
    ASSERT_TRUE (folder.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    bool consumed = false;
    EXPECT_EQ (press (editor, altS, &consumed), "Failed to save screenshot.\n");
    // The press is still consumed even though nothing could be saved.
    EXPECT_TRUE (consumed);
    ASSERT_TRUE (folder.deleteFile());

    // One target is a folder: earlier good files keep their content.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (file (2).replaceWithText ("earlier"));
    // With the 8x target blocked by a folder, the 2x file keeps its earlier text and the 4x file
    // never appears, so no file is written before the failure.
    ASSERT_TRUE (file (8).createDirectory().wasOk());
    EXPECT_EQ (press (editor, altS, &consumed), "Failed to save screenshot.\n");
    EXPECT_TRUE (consumed);
    EXPECT_EQ (file (2).loadFileAsString(), "earlier");
    EXPECT_FALSE (file (4).exists());
    EXPECT_EQ (folderContents(), juce::StringArray ({ "LumoMonitor_2.png", "LumoMonitor_8.png" }));
}

TEST_F (SnapshotKey, AWriteThatFailsHalfwayKeepsTheEarlierFiles)
{
    FakeEditor editor (60, 40);
    editor.noise = true;
    ASSERT_TRUE (folder.createDirectory().wasOk());
    for (int scale : { 2, 4, 8 })
        ASSERT_TRUE (file (scale).replaceWithText ("earlier " + juce::String (scale)));

    // Files may grow to 2 KiB only: the noise PNGs are several times larger, so the
    // writes fail part of the way through, as on a full disk.
    rlimit old {};
    // The current limit is read first so it can be put back after the press.
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ would otherwise end the process when a write passes the limit. Ignoring it turns
    // that case into a failed write.
    auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 2 * 1024;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    bool consumed = false;
    const auto output = press (editor, altS, &consumed);

    // The limit and the handler are restored before any check, so assertion output and later tests
    // are not bound by 2 KiB.
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_EQ (output, "Failed to save screenshot.\n");
    EXPECT_TRUE (consumed);
    for (int scale : { 2, 4, 8 })
        EXPECT_EQ (file (scale).loadFileAsString(), "earlier " + juce::String (scale));
    EXPECT_EQ (folderContents().size(), 3); // no temporary files left behind
}

TEST_F (SnapshotKey, TheOtherNameDoesTheSame)
{
    FakeEditor editor (20, 10);
    ::testing::internal::CaptureStderr();
    // The other name consumes the snapshot key and rejects a plain x, just as handleSnapshotKey
    // does. The captured output is discarded.
    EXPECT_TRUE (handleScreenshotKey (editor, altS, "LumoRotate"));
    EXPECT_FALSE (handleScreenshotKey (editor, juce::KeyPress ('x'), "LumoRotate"));
    ::testing::internal::GetCapturedStderr();
    // The 8x file is named after the product passed in.
    EXPECT_TRUE (folder.getChildFile ("LumoRotate_8.png").existsAsFile());
}
} // namespace
