// A program without version information.
int main() { return 0; }
