// The end of a program's output, checked as coreutils' close_stdout checks
// it: a program whose lines did not all reach standard output or standard
// error has not done what it was asked, whatever its run came to.
#pragma once

namespace outputend {

// Flushes standard output and standard error and looks whether every write
// to them went through. When one failed, for any cause but a pipe or socket
// whose reader has gone (interruption::check ends a run for that), writes
// "<program>: cannot write to standard output: <reason>" (or "standard
// error"; the reason where it can still be told) on standard error, as far
// as that goes, and gives 1 in place of a `code` of 0; a code that is not 0
// already stays. Otherwise gives `code`. Called as main returns, once every
// clean-up (Vpp lowered, programmer closed) has run.
int finish(int code);

}  // namespace outputend
