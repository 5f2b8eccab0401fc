// Built with gcov's counters for coverage_test: a function whose lines and branches the test
// reaches in part.
int reachprobe(int x) {
    int y = 0;
    if (x > 3)
        y = 1;
    else
        y = 2;
    if (x > 100) {
        y += 10;
        y *= 3;
    }
    return y;
}
