// The target that builds the precompiled header every test binary shares
// (the test framework and the standard headers most tests use); it has
// nothing to run.
int main() { return 0; }
