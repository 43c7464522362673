/*
 * Draws job progress on standard error in response to controller listener callbacks. Every
 * callback ends in draw. draw snapshots the status, counts and job kind under the controller lock.
 * It then prints a plain line when the done count changes, or redraws a single live line with a
 * 24-cell bar, or does nothing in quiet mode. clear erases the live line, and the destructor calls
 * it too.
 */
#include "ProgressLine.h"

#include "model/Text.h"

#include <cstdio>
#include <fmt/format.h>
#include <glib.h>

namespace quorvale::cli
{

// Invalid UTF-8 falls back to its byte length. Otherwise zero-width code points count 0, wide ones
// 2 and the rest 1, so "ab中" measures 4.
int displayWidth(const std::string& utf8)
{
    if (!g_utf8_validate(utf8.c_str(), static_cast<gssize>(utf8.size()), nullptr))
        return static_cast<int>(utf8.size());
    int width = 0;
    for (const char* p = utf8.c_str(); *p != '\0'; p = g_utf8_next_char(p))
    {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_iszerowidth(c))
            continue;
        width += g_unichar_iswide(c) ? 2 : 1;
    }
    return width;
}

ProgressLine::ProgressLine(AppController& c, Style style)
    : controller(c), live(style == Style::liveTerminal), quiet(style == Style::none)
{
}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::clear()
{
    if (live && lineShown)
    {
        // A carriage return, then the ANSI erase-line sequence, so later output starts on an empty
        // line at column 0.
        std::fputs("\r\x1b[2K", stderr);
        std::fflush(stderr);
        lineShown = false;
    }
}

void ProgressLine::draw(const std::string& currentFile)
{
    if (quiet)
        return;
    std::string status;
    int done = 0;
    int total = 0;
    bool running = false;
    {
        std::lock_guard guard(controller.lock);
        status = controller.statusText;
        done = controller.progressDone;
        total = controller.progressTotal;
        running = controller.jobKind != JobKind::none;
    }
    if (!currentFile.empty())
        lastFile = currentFile;
    if (!live)
    {
        // Plain output: one line per change of the done count.
        if (running && total > 0 && done != lastPlainDone && done > 0)
        {
            lastPlainDone = done;
            std::fprintf(stderr, "%s  %s\n", status.c_str(), lastFile.c_str());
        }
        return;
    }
    if (!running)
    {
        clear();
        return;
    }
    constexpr int barWidth = 24;
    // For example, 5 of 20 done fills 5*24/20 = 6 cells; the min caps the bar if done exceeds
    // total.
    const int filled = total > 0 ? std::min(barWidth, done * barWidth / total) : 0;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(barWidth - filled), '-') + "] " + status;
    if (!lastFile.empty())
        line += "  " + lastFile;
    // Keep to one terminal line.
    constexpr int maxWidth = 110;
    // Drops one code point at a time from the end until the line fits in 110 columns.
    while (displayWidth(line) > maxWidth)
        line = text::firstCodePoints(line, text::codePointCount(line) - 1);
    std::fprintf(stderr, "\r\x1b[2K%s", line.c_str());
    std::fflush(stderr);
    lineShown = true;
}

void ProgressLine::controllerStateChanged(AppController&)
{
    draw({});
}

void ProgressLine::controllerJobProgressChanged(AppController&)
{
    // The first entry in the processing state names the current file. If none is processing, draw
    // keeps the previous lastFile.
    std::string processing;
    {
        std::lock_guard guard(controller.lock);
        for (const auto& e : controller.entries)
            if (e.status == EntryStatus::processing)
            {
                processing = e.relativePath;
                break;
            }
    }
    draw(processing);
}

void ProgressLine::controllerEntryAnalyzed(AppController&, int, const FileEntry& entry)
{
    draw(entry.relativePath);
}

} // namespace quorvale::cli
