// The files of a virtual bench (bench.ini, bench.ini.new, trace.txt and each
// chipN.mem in the bench folder): no program writes an output file over one
// of them, however its name is spelt, or the chip's contents or the bench
// itself would be lost.
#pragma once
#include <string>

namespace benchfiles {

// True for the name of a bench file in its folder: "bench.ini",
// "bench.ini.new", "trace.txt" or "chipN.mem" (N a 32-bit instance).
bool isbenchname(const std::string &name);

// True when `file` is one of the files of the bench in folder `dir`: its
// folder is the bench folder (by the folder itself, so "./b//chip0.mem", a
// path through a symbolic link or one from elsewhere all count) and its name
// a bench file's, or it is a link of its own (a hard link) to an existing
// bench file. False when `dir` is no folder.
bool ofbench(const std::string &dir, const std::string &file);

// The bench folder that the programs use now (MPUSBAPI_SIM), empty when none.
std::string benchinuse();

}  // namespace benchfiles
