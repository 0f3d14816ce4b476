// The whole job of one run, apart from the process entry point.
#ifndef TOLVANE_RUN_H
#define TOLVANE_RUN_H

/// Exit status of a run.
enum ExitStatus {
    EXIT_DONE = 0,      // did what was asked (also -h)
    EXIT_FAILED = 1,    // a requested operation failed
    EXIT_REJECTED = 2,  // the command line was rejected
};

/// Parses the options and does the one job they ask for, on `device`.
int run(int argc, char** argv);

#endif  // TOLVANE_RUN_H
