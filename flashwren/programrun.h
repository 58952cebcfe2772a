// The programming run: one HEX file into the chip, from opening the
// programmer to lowering Vpp and closing it.
#pragma once
#include <cstdint>

#include "options.h"

namespace programrun {

// The whole session that the command line asks for, from opening the
// programmer to lowering Vpp and closing it: programming the HEX file
// (standard input when none is named), with --verify reading it back before
// Vpp goes down; or with --read the chip into a HEX file, written once the
// programmer is closed.
void run(const options::commandline &line);

// imagesize = panelsize x panelcount of a checked device entry; memimage that
// many bytes of 0xFF, held until reset or the end of the process.
void allocateimage();

// Whether any byte of the write group at this offset, in any panel, differs
// from 0xFF.
bool groupholdsdata(int32_t offset);

// Sends every write group that holds data, a "*" after every sixteenth group,
// then the line end. A programmer gone from the bus, or silent for three
// time-outs in a row, ends the run after the group that showed it.
void writegroups();

void reset();

}  // namespace programrun
