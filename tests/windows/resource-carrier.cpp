// Never run: the test loads this executable as data to read its resources.
int main() { return 0; }
