#pragma once

#include "job/CommandLine.h"

#include <QString>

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
    int WorkMode = 0;         // 0 no browse yet, 1 encode, 2 decode
    int PagesTotal = 0;       // pages the running encoder announced
    int PagesDone = 0;        // pages the running encoder finished
    QString BinDir;           // tools folder, found once
};
