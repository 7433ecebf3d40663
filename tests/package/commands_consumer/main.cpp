// Loads a picture, embosses it by name and writes it, then checks what was
// written and that a refusal comes back as the line the tool prints.
#include <qx/commands.hpp>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    try {
        auto p = qx::load(argv[1]);
        qx::run("emboss", p, {{"depth", 600}}).throw_if_failed();
        qx::save(p, argv[2]);
        const qx::Picture back = qx::load(argv[2]);
        if (back.width() != p.width() || back.height() != p.height()) return 1;
        const qx::Result refused = qx::run("emboss", p, {{"depth", 1001}});
        if (refused.ok() || refused.message != "--depth 1001 is outside 0..1000") return 1;
        std::printf("emboss %d x %d, %zu commands\n", back.width(), back.height(), qx::commands().size());
    } catch (const qx::Error& e) {
        std::fprintf(stderr, "%s (%d)\n", e.what(), e.code);
        return 1;
    }
    return 0;
}
