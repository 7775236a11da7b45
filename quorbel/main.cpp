// quorbel: the TALVORIN board's serial programmer (not written yet).
int main() { return 1; }
