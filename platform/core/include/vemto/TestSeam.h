// Marks a platform function that only the test support libraries call (a
// forced failure, scripted adapters): exported where the tests are built,
// kept inside the library otherwise, so a product build ships no way in.
#ifndef VEMTO_TESTSEAM_H
#define VEMTO_TESTSEAM_H

#ifdef VEMTO_TEST_SEAMS
#define VEMTO_TEST_SEAM __attribute__((visibility("default")))
#else
#define VEMTO_TEST_SEAM __attribute__((visibility("hidden")))
#endif

#endif
