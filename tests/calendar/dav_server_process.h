#pragma once
// Runs a real CalDAV server (Radicale, Xandikos) for a test: on a free
// loopback port, its storage in a scratch folder, killed at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace qv::test {

// A port that was free a moment ago (the server binds it right after).
inline int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

inline bool PortAnswers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

class ServerProcess {
 public:
  // Starts argv (looked up in PATH) with output to logFile and waits up to
  // a generous minute for the port to answer.
  bool Start(const std::vector<std::string>& argv, int port, const std::string& logFile) {
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls run.
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      execvp(args[0], args.data());
      _exit(127);
    }
    if (log >= 0) close(log);
    if (pid_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (PortAnswers(port)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  ~ServerProcess() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Radicale on loopback `port` with plain htpasswd users, its configuration,
// collections and log (radicale.log) in `folder`.
inline bool StartRadicale(ServerProcess& server, const std::string& folder, int port,
                          const std::vector<std::pair<std::string, std::string>>& users) {
  const std::string usersFile = folder + "/users";
  {
    std::ofstream out(usersFile, std::ios::trunc);
    for (const auto& [user, password] : users) out << user << ':' << password << '\n';
  }
  std::ofstream(folder + "/config", std::ios::trunc)
      << "[server]\nhosts = 127.0.0.1:" << port << "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " << usersFile
      << "\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = owner_only\n[storage]\nfilesystem_folder = "
      << folder << "/collections\n[logging]\nlevel = warning\n";
  return server.Start({"radicale", "--config", folder + "/config"}, port, folder + "/radicale.log");
}

}  // namespace qv::test
