#ifndef TOLVANE_USAGE_H
#define TOLVANE_USAGE_H

/// Prints the banner (three lines); with `full`, the option list after it.
void usage(bool full);

/// Prints the banner's first line, the program's name and version.
void version();

#endif  // TOLVANE_USAGE_H
