// d88fs's commands that write: format makes a new image, put, rm, mkdir and
// boot change one disk of one. main.cpp only dispatches to them.
#pragma once

#include "tool_startup.h"

// Runs `argv[1]` when it is one of format, put, rm, mkdir and boot, with
// the arguments after it, and returns its exit status: 0 written, 1 a
// refusal (said; IMAGE is as it was), 2 a usage error (said with `text`'s
// usage lines) or an image that could not be read or written. -1 when
// `argv[1]` is none of them.
int RunWriteCommand(const ToolText& text, int argc, char** argv);
