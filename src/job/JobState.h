#pragma once

#include "job/CommandLine.h"

#include <QString>

// What a start does: nothing before the first browse, then encode images to
// DjVu or decode DjVu to images, as the chosen input's extension says.
enum class WorkMode { None = 0, Encode = 1, Decode = 2 };

// The current conversion job, shared by every handler of the window for the
// life of the program. Nothing of it is saved.
struct JobState
{
    QString InDir;            // folder of the chosen input, with its trailing separator
    QString OutDir;           // output folder
    QString InName;           // input name handed to the tool, relative to InDir
    QString OutName;          // output file name (decode mode: the output folder's text)
    QString DpiText;          // text of the selected resolution entry
    CommandLine ToolArgs;     // the option arguments being composed
    QString ToolExe;          // file name of the tool to start
    CommandLine CmdBuf;       // the whole command of the next run; no length limit
    ::WorkMode WorkMode = ::WorkMode::None; // set by every browse, never None again
    int PagesTotal = 0;       // pages the running encoder announced
    int PagesDone = 0;        // pages the running encoder finished
    QString BinDir;           // tools folder, found once
};
