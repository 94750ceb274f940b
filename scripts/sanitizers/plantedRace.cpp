// A deliberate data race: two threads add to one plain counter without any ordering. The
// ThreadSanitizer run builds and runs it to prove that its report scan fails on a race in code it
// treats as ours; it is never part of the installer or its tests.
#include <cstdio>
#include <thread>

namespace {
int counter = 0;

void addMany()
{
    for (int i = 0; i < 100000; ++i)
        ++counter;
}
}  // namespace

int main()
{
    std::thread first(addMany);
    std::thread second(addMany);
    first.join();
    second.join();
    std::printf("%d\n", counter);
    return 0;
}
