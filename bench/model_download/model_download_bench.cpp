// Download + verify of one 256 MiB model file over loopback, against the
// curl command writing the same file followed by sha256sum. The server is a
// small one here: one connection at a time, the file sent with sendfile.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "model/model_download.hpp"
#include "model/model_locations.hpp"

namespace {

using namespace kavri;
namespace fs = std::filesystem;

// 256 << 20 = 268,435,456 bytes, written as 256 blocks of 1 MiB.
constexpr std::uint64_t kSize = 256ULL << 20;

// Built once through fixture(). The constructor writes and hashes the source file, opens a
// loopback listener and starts the server thread. The destructor stops that thread before it
// removes the folder.
struct Fixture {
    // The process id in the name keeps concurrent runs in separate folders.
    fs::path dir = fs::temp_directory_path() / ("kavri-download-bench-" + std::to_string(::getpid()));
    fs::path source = dir / "source.bin";
    std::string sha;
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::thread server;
    std::atomic<bool> stop{false};

    Fixture() {
        fs::create_directories(dir);
        // A fixed seed makes the file bytes, and so its digest, the same on every run.
        std::mt19937_64 rng(7);
        std::ofstream out(source, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::uint64_t i = 0; i < kSize / block.size(); ++i) {
            // Fills the block 8 bytes at a time from 64-bit draws. 1 << 20 is a multiple of 8, so
            // no tail is left.
            for (std::size_t j = 0; j < block.size(); j += 8) {
                std::uint64_t v = rng();
                std::memcpy(block.data() + j, &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        // The digest is sent as the ETag and is the value both benchmarks check against.
        sha = *model_locations::sha256_file(source);
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays 0 from the zeroed struct, so bind takes an ephemeral port and getsockname
        // reads back which one. Any failure aborts.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd, 8) != 0 ||
            ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::abort();
        }
        port = ntohs(a.sin_port);
        server = std::thread([this] { serve(); });
    }
    ~Fixture() {
        // stop is set before shutdown. A blocked accept then fails, the loop sees stop and exits,
        // and join can return.
        stop = true;
        ::shutdown(listen_fd, SHUT_RDWR);
        ::close(listen_fd);
        server.join();
        fs::remove_all(dir);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/model.weights"; }

    // Serves one connection at a time. It reads until the blank line ending the headers, or until
    // the peer closes, and ignores what was asked. Every connection gets the same 200 reply with
    // the ETag and Content-Length, then the whole file.
    void serve() {
        while (!stop) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            char buf[8192];
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            std::string reply = "HTTP/1.1 200 OK\r\nETag: \"" + sha + "\"\r\nContent-Length: " +
                                std::to_string(kSize) + "\r\nConnection: close\r\n\r\n";
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The body
            // is sent only if the whole header went out.
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size())) {
                int file = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
                off_t offset = 0;
                // sendfile advances offset itself; the loop stops at the full size, on an error,
                // or on a zero-byte send.
                while (offset < static_cast<off_t>(kSize)) {
                    if (::sendfile(fd, file, &offset, kSize - static_cast<std::uint64_t>(offset)) <= 0) break;
                }
                ::close(file);
            }
            ::close(fd);
        }
    }
};

// A function-local static is built on first use and torn down at exit; both benchmarks share one
// file and one server.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DownloadAndVerify(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path target = f.dir / "downloaded.bin";
    std::atomic<bool> cancel{false};
    model_update::DownloadEnv env;
    for (auto _ : state) {
        // The target is removed so that each iteration starts from an empty file with have = 0.
        fs::remove(target);
        int fd = ::open(target.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        std::uint64_t have = 0;
        auto progress = model_update::start_progress(system_clock(), 0, 0, kSize, nullptr);
        // The download gets the expected size and digest, the append-mode descriptor and the zero
        // byte count.
        auto ok = model_update::download_asset(env, f.url(), {kSize, f.sha}, fd, have, progress, cancel);
        ::close(fd);
        // The file is hashed again inside the timed loop, so verification counts in the time as it
        // does for sha256sum.
        auto digest = model_locations::sha256_file(target);
        if (!ok || !digest || *digest != f.sha) state.SkipWithError("download or digest failed");
    }
    // With the 5 fixed iterations this reports 5 × 256 MiB = 1280 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlThenSha256sum(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path target = f.dir / "curl.bin";
    // The && runs sha256sum only after curl succeeds, and its output is discarded. The paths are
    // single-quoted for the shell.
    const std::string command = "curl -s -o '" + target.string() + "' '" + f.url() + "' && sha256sum '" +
                                target.string() + "' > /dev/null";
    for (auto _ : state) {
        fs::remove(target);
        // system returns nonzero when either command fails.
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl or sha256sum failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_CurlThenSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
