// Placeholder: the start-up is being written.
int main() { return 1; }
