// The input benchmark's peer: SDL alone. A window on the display, an event loop that
// waits as the program's display thread does (SDL_WaitEventTimeout, 1 ms), and a
// second thread that pushes key events one at a time and waits until the loop has
// taken each. Prints the median and 99th percentile of 10,000 round trips.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "input_peer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("peer", 0, 0, 320, 200, 0);
    if (!window) return 1;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    constexpr int events = 10000;
    std::vector<double> us;
    us.reserve(events);
    std::thread pusher([&] {
        for (int i = 0; i < events; i++) {
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.windowID = SDL_GetWindowID(window);
            e.key.keysym.sym = SDLK_F1;
            int before = taken.load();
            auto t0 = std::chrono::steady_clock::now();
            SDL_PushEvent(&e);
            while (taken.load() == before) {
            }
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        done.store(true);
    });
    while (!done.load()) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 1)) {
            do {
                if (e.type == SDL_KEYDOWN) taken.fetch_add(1);
            } while (SDL_PollEvent(&e));
        }
    }
    pusher.join();
    std::sort(us.begin(), us.end());
    std::printf("SDL alone: median %.1f us, 99th percentile %.1f us, max %.1f us\n", us[us.size() / 2],
                us[us.size() * 99 / 100], us.back());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
