// A program with nothing but the resources of vantrope.exe, for the resource tests.
int main() {
  return 0;
}
