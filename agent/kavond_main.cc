// Placeholder entry until the request server lands.
int main() { return 0; }
