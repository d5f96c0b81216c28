// A program that exists only to be recorded by the build's signing step.
int main() { return 0; }
