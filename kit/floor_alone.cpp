// A program of one floor of the kit, linked whole, with only the floors below it: it builds
// only while that floor calls nothing above itself.
int main() { return 0; }
