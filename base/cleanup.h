// Files that must not outlive an interrupted run. An output is written under a
// temporary name and renamed into place when it is complete; while it is being
// written its temporary name is registered here, so that SIGINT, SIGTERM and
// SIGHUP remove it before the program ends by that signal.
#pragma once

// Remembers path (copied) as a file to remove if the program is ended by a
// signal. Returns a slot for forget_temporary_file, or -1 when every slot is
// in use or the name is too long (the file is then not removed on a signal).
int remember_temporary_file(const char* path);
// The file of slot is no longer to be removed (it was renamed or removed).
void forget_temporary_file(int slot);

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (each removes the files
// remembered above, then ends the program by the same signal, so the parent
// sees how it ended) and ignores SIGPIPE, so that a closed pipe on standard
// output costs only the progress text, never a picture.
void install_signal_handlers();

// Extra processes to end with the program: a handled signal is passed on to
// them, and they are given up to two seconds to end (and remove their own files),
// before this process's files are removed. Used by the batch runner for its workers.
void remember_child_process(int pid);
void forget_child_process(int pid);
// A new worker forgets its parent's other children: a signal to it is not theirs.
void forget_all_child_processes();
