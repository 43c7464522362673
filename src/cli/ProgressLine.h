#pragma once

#include "controller/AppController.h"

#include <string>

namespace quorvale::cli
{

// Shows the running job on standard error: on a terminal one live line with a bar, the counts and
// the file being worked on; otherwise a plain line per finished file, or nothing. Message thread only.
class ProgressLine : public AppController::Listener
{
public:
    enum class Style
    {
        none,
        plainLines,
        liveTerminal,
    };
    ProgressLine(AppController& controller, Style style);
    ~ProgressLine() override;

    void controllerStateChanged(AppController&) override;
    void controllerBusyChanged(AppController&, bool) override {}
    void controllerJobProgressChanged(AppController&) override;
    void controllerEntryAnalyzed(AppController&, int index, const FileEntry& entry) override;

    // Removes the live line so normal output starts on a clean line.
    void clear();

private:
    void draw(const std::string& currentFile);

    AppController& controller;
    bool live;
    bool quiet;
    bool lineShown = false;
    int lastPlainDone = -1;
    std::string lastFile;
};

// Columns a text takes on a terminal (East Asian wide characters take two).
int displayWidth(const std::string& utf8);

} // namespace quorvale::cli
