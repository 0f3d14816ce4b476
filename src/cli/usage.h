#ifndef TOLVANE_USAGE_H
#define TOLVANE_USAGE_H

/// Prints the banner (three lines); with `full`, the option list after it.
void usage(bool full);

#endif  // TOLVANE_USAGE_H
