/*
 * Saves editor screenshots on Alt+S. handleSnapshotKey checks the key with isSnapshotKey, renders
 * the editor at 2, 4 and 8 times scale, and aims each PNG at a folder on the desktop. Each image
 * is first written by writePng to a hidden temporary file beside its target, and writePng confirms
 * the size on disk. The targets are replaced only after all three have been written, and the
 * outcome is reported on standard error.
 */
#include "SnapshotKey.h"

#include <cctype>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
void report (const juce::String& line)
{
    // Flushing after each line makes the message appear at once.
    std::cerr << line << "\n";
    std::cerr.flush();
}
} // namespace

namespace lumo::snapshot
{
bool isSnapshotKey (const juce::KeyPress& key)
{
    // Alt must be the only flag set, so Alt+Shift, Alt+Ctrl or a held mouse button does not match.
    if (key.getModifiers().getRawFlags() != juce::ModifierKeys::altModifier)
        return false;

    const int code = key.getKeyCode();
    // The range check keeps std::tolower within the values it accepts; both 's' and 'S' match.
    return code == 's' || (code >= 0 && code <= 255 && std::tolower (code) == 's');
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // The inner scope closes the stream before the file's size is read below.
    juce::int64 written = 0;
    {
        juce::FileOutputStream out (file);
        if (! out.openedOk())
            return false;

        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, out))
            return false;

        out.flush();
        if (! out.getStatus().wasOk())
            return false;

        written = out.getPosition();
    }

    // The stream does not report a short write (a full disk, a size limit):
    // the file's size on disk does.
    return written > 0 && file.getSize() == written;
}

} // namespace lumo::snapshot

// Returns false only for other keys so they can reach other handlers; a matching key returns true
// even when saving fails, so the key is consumed.
bool handleSnapshotKey (juce::Component& editor, const juce::KeyPress& key, const juce::String& productName)
{
    if (! lumo::snapshot::isSnapshotKey (key))
        return false;

    struct Shot
    {
        int scale;
        const char* resolution;
        juce::Image image;
    };

    Shot shots[] = { { 2, "double", {} }, { 4, "quadruple", {} }, { 8, "eight-times", {} } };
    const auto area = editor.getLocalBounds();
    for (auto& shot : shots)
        shot.image = editor.createComponentSnapshot (area, false, (float) shot.scale);

    const auto folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                            .getChildFile ("PluginScreenshots");
    // The result of createDirectory is not used directly; the check below starts from whether the
    // folder now exists.
    if (! folder.isDirectory())
        folder.createDirectory();

    const auto fileFor = [&] (const Shot& shot) {
        // For example, a product named Foo gets Foo_2.png, Foo_4.png and Foo_8.png.
        return folder.getChildFile (productName + "_" + juce::String (shot.scale) + ".png");
    };

    // A target that could not be opened for writing (a folder, a read-only
    // file) fails the whole save before anything is written.
    bool ok = folder.isDirectory();
    for (const auto& shot : shots)
    {
        const auto file = fileFor (shot);
        ok = ok && ! file.isDirectory() && (! file.exists() || file.hasWriteAccess());
    }

    // Every image is written in full before any earlier file is replaced.
    std::vector<std::unique_ptr<juce::TemporaryFile>> temporaries;
    juce::StringArray lines;

    for (const auto& shot : shots)
    {
        if (! ok)
            break;

        const auto file = fileFor (shot);
        // The hidden temporary file sits beside its target, and each TemporaryFile deletes its
        // file when destroyed, so anything left after a failure is removed.
        auto& temporary = temporaries.emplace_back (
            std::make_unique<juce::TemporaryFile> (file, juce::TemporaryFile::useHiddenFile));
        ok = ok && lumo::snapshot::writePng (shot.image, temporary->getFile());
        // The message for each shot is collected now but printed only if every step succeeds.
        lines.add (juce::String ("Screenshot saved at ") + shot.resolution + " resolution to: " + file.getFullPathName());
    }

    for (const auto& temporary : temporaries)
        ok = ok && temporary->getFile().replaceFileIn (temporary->getTargetFile());

    if (! ok)
    {
        // A failure prints this single line and none of the collected messages.
        report ("Failed to save screenshot.");
        return true;
    }

    for (const auto& line : lines)
        report (line);

    return true;
}
