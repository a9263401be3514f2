#pragma once
// POSIX's setenv and unsetenv for the tests shared with the Linux build,
// which set the environment the code under test reads. The Windows build of
// those tests has this header included before anything else.

// Sets the variable in the C runtime's copy (what getenv reads) and in the
// process's own block (what GetEnvironmentVariableW and child processes
// see). 0, or -1 when either refuses. An empty value exists only in the
// process's block: the C runtime removes a variable set to "".
int setenv(const char* name, const char* value, int overwrite);
// Removes the variable from both; 0, or -1 when either refuses.
int unsetenv(const char* name);
