/*
 * Checks the libcurl transport over real TLS against local emulators, each with a CA of its own. A
 * test first sets the trust variables, then creates a transport, which reads them, and then sends
 * requests and inspects the status or the emulator's records. The tests cover which authorities
 * are trusted and how refusals are worded, how connections are reused, how cancellation and
 * deadlines end a transfer, and whether paths arrive unchanged. The variables belong to the whole
 * process, so they must be in place before the transport is created.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "emulator.h"
#include "transport/curl_transport.h"

namespace transport {
namespace {

// Returns null when the start fails, having recorded the failure: the fatal assertions cannot be
// used in a function that returns a value. Callers assert on the pointer before using it.
std::unique_ptr<ossel_emulator::Emulator> StartEmulator() {
  auto started = ossel_emulator::Emulator::Start({});
  EXPECT_TRUE(started.ok()) << started.status().message();
  return started.ok() ? std::move(*started) : nullptr;
}

// Sets or clears the trust variables for one test, and restores them after.
class TrustEnvironment {
 public:
  // A null argument unsets its variable instead of leaving it alone, so a value inherited from the
  // shell cannot add trust to a case that means to have none.
  TrustEnvironment(const char* cert_file, const char* cert_dir) {
    Set("SSL_CERT_FILE", cert_file);
    Set("SSL_CERT_DIR", cert_dir);
  }
  ~TrustEnvironment() {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
};

// An ok result means that an HTTP answer arrived, whatever its status. These requests carry no
// token, so a 401 still proves that the connection and the TLS handshake worked.
common::StatusOr<Response> Get(Transport& transport, const std::string& url) {
  Request request;
  request.method = "GET";
  request.url = url;
  return transport.Do(request, Context().WithTimeout(std::chrono::seconds(20)));
}

// A directory of hashed certificates holding only the given CA.
std::filesystem::path HashedCertificateDirectory(const std::string& ca_path) {
  // The process id and a random number keep runs on the same machine apart. The caller removes the
  // directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("mgmt-certdir-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  FILE* file = std::fopen(ca_path.c_str(), "r");
  // When the file cannot be opened or parsed, the directory is still returned, but empty, and the
  // case that expects trust from it then fails.
  X509* cert = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
  if (file) std::fclose(file);
  if (cert) {
    char name[16];
    // OpenSSL finds a CA in a directory by file name: the subject hash as eight hex digits, then a
    // sequence number. A hash of 0x1a2b3c gives "001a2b3c.0", ten characters and a terminator,
    // which fits the buffer.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    std::filesystem::copy_file(ca_path, dir / name);
    X509_free(cert);
  }
  return dir;
}

TEST(HttpsTransport, TrustsTheCaGivenByTheEnvironmentOnly) {
  auto emulator = StartEmulator();
  auto stranger = StartEmulator();
  ASSERT_TRUE(emulator && stranger);
  const std::string url = emulator->base_url() + "/api/v2/rules";
  auto cert_dir = HashedCertificateDirectory(emulator->ca_path());

  struct Case {
    const char* name;
    const char* cert_file;
    const char* cert_dir;
    bool trusted;
  };
  // Named strings, because the cases keep only pointers into them; a temporary's c_str() would
  // dangle by the time the loop runs.
  const std::string own_ca = emulator->ca_path(), other_ca = stranger->ca_path(),
                    dir = cert_dir.string();
  const Case cases[] = {
      {"SSL_CERT_FILE with its CA", own_ca.c_str(), nullptr, true},
      {"SSL_CERT_DIR with its CA", nullptr, dir.c_str(), true},
      {"another CA", other_ca.c_str(), nullptr, false},
      {"system store only", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    TrustEnvironment environment(c.cert_file, c.cert_dir);
    // A new transport for each case, made after the variables are set, so that it starts from this
    // case's trust and has no open connection from an earlier one.
    auto transport = *CurlTransport::Create();
    auto response = Get(*transport, url);
    if (c.trusted) {
      ASSERT_TRUE(response.ok()) << c.name << ": " << response.status().message();
      EXPECT_EQ(response->status, 401) << c.name;  // no token, but the TLS exchange worked
    } else {
      ASSERT_FALSE(response.ok()) << c.name;
      EXPECT_EQ(response.status().kind(), common::ErrorKind::kTransport) << c.name;
    }
  }
  std::filesystem::remove_all(cert_dir);
}

TEST(HttpsTransport, RefusalsSayWhatIsWrong) {
  auto emulator = StartEmulator();
  auto stranger = StartEmulator();
  ossel_emulator::Options elsewhere;
  elsewhere.host = "127.0.0.2";  // its certificate names localhost and 127.0.0.1 only
  auto misnamed_started = ossel_emulator::Emulator::Start(elsewhere);
  ASSERT_TRUE(emulator && stranger && misnamed_started.ok());
  auto misnamed = std::move(*misnamed_started);

  TrustEnvironment environment(emulator->ca_path().c_str(), nullptr);
  auto transport = *CurlTransport::Create();
  const std::string hint = "set SSL_CERT_FILE to that authority's PEM file";

  // The stranger's certificate is signed by a CA the transport was not given. The message must
  // name the certificate as the problem and tell the user which variable to set.
  auto untrusted = Get(*transport, stranger->base_url() + "/api/v2/rules");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.status().message().find("certificate"), std::string::npos)
      << untrusted.status().message();
  EXPECT_NE(untrusted.status().message().find(hint), std::string::npos)
      << untrusted.status().message();

  // Signed by a trusted authority, but for another name: refused, and no CA hint.
  ::setenv("SSL_CERT_FILE", misnamed->ca_path().c_str(), 1);
  // A second transport is needed to pick up the changed variable. The environment object unsets
  // SSL_CERT_FILE at the end of the test whatever it holds by then, so overwriting it needs no
  // clean-up here.
  auto trusting_it = *CurlTransport::Create();
  auto wrong_name =
      Get(*trusting_it, "https://127.0.0.2:" + std::to_string(misnamed->port()) + "/api/v2/rules");
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_EQ(wrong_name.status().kind(), common::ErrorKind::kTransport);
  // Equality with npos means that the hint is absent. The authority is already trusted here, so
  // advice to add it would mislead.
  EXPECT_EQ(wrong_name.status().message().find(hint), std::string::npos)
      << wrong_name.status().message();
  // This wording is libcurl's own, so the check also shows that its detail reaches the caller.
  EXPECT_NE(wrong_name.status().message().find("no alternative certificate subject name matches"),
            std::string::npos)
      << wrong_name.status().message();
  EXPECT_EQ(misnamed->Journal().size(), 0u);  // nothing got through
}

TEST(HttpsTransport, BadCertFileIsAnErrorBeforeAnyConnection) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("transport-certfile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto not_pem = dir / "not.pem";
  FILE* file = std::fopen(not_pem.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("this is no certificate\n", file);
  std::fclose(file);

  struct Case {
    // Owned strings here, since the paths are built from temporaries that are gone once the array
    // is initialised.
    std::string path, expected;
  };
  const Case cases[] = {
      {(dir / "missing.pem").string(), "cannot be read: No such file or directory"},
      {not_pem.string(), "holds no PEM certificate"},
      {dir.string(), "is a directory"},
  };
  for (const auto& c : cases) {
    TrustEnvironment environment(c.path.c_str(), nullptr);
    auto transport = CurlTransport::Create();
    ASSERT_FALSE(transport.ok()) << c.path;
    // The whole message is compared, so the path must appear in quotes and the reason must follow
    // it. For the directory case it reads: SSL_CERT_FILE names "<dir>", which is a directory.
    EXPECT_EQ(transport.status().message(),
              "SSL_CERT_FILE names \"" + c.path + "\", which " + c.expected);
  }
  std::filesystem::remove_all(dir);
}

// The system's authorities are trusted through the shared store: a system
// root verifies against it, and not against a store without the system part.
TEST(TrustStore, HoldsTheSystemAuthorities) {
  auto system = TrustStore::FromEnvironment();
  ASSERT_TRUE(system.ok()) << system.status().message();
  const TrustSources& sources = (*system)->sources();
  // At least one system source must have been found; otherwise the verification below would have
  // nothing to draw on.
  ASSERT_FALSE(sources.system_dir.empty() && sources.system_bundle.empty());

  X509* root = nullptr;
  // Takes the first .pem file that parses as a certificate. Unreadable or unparsable entries are
  // passed over, and if none is left the test is skipped, not failed.
  for (const auto& entry : std::filesystem::directory_iterator("/etc/ssl/certs")) {
    if (entry.path().extension() != ".pem") continue;
    FILE* file = std::fopen(entry.path().c_str(), "r");
    if (file == nullptr) continue;
    root = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (root != nullptr) break;
  }
  if (root == nullptr) GTEST_SKIP() << "no system certificate to check with";

  // Each call builds a fresh SSL_CTX, so the second store is judged without anything the first one
  // installed.
  auto verifies = [&](TrustStore& trust) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    bool ok = trust.InstallInto(ctx);
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    // Runs only if the install succeeded. No intermediates are passed, so the root has to be found
    // in the store itself. X509_verify_cert returns 1 for success and zero or a negative number
    // otherwise, hence the exact comparison.
    ok = ok && X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(ctx), root, nullptr) == 1 &&
         X509_verify_cert(check) == 1;
    // Freed before the SSL_CTX, which owns the store that this context points to.
    X509_STORE_CTX_free(check);
    SSL_CTX_free(ctx);
    return ok;
  };
  EXPECT_TRUE(verifies(**system));
  // The counterpart to the check above: a store made from no sources is created without error but
  // trusts nothing, so the first success must have come from the system's authorities.
  auto empty = TrustStore::From({});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(verifies(**empty));
  // The test owns the parsed certificate, and the lambda uses it until the last call above.
  X509_free(root);
}

// Ten requests to ten different paths may open one connection between them, so reuse cannot depend
// on the URL being the same.
TEST(HttpsTransport, SequentialRequestsShareOneConnection) {
  auto emulator = StartEmulator();
  ASSERT_TRUE(emulator);
  TrustEnvironment environment(emulator->ca_path().c_str(), nullptr);
  auto transport = *CurlTransport::Create();
  int before = emulator->connections_accepted();
  for (int i = 0; i < 10; ++i) {
    auto response = Get(*transport, emulator->base_url() + "/api/v2/rules/" + std::to_string(i));
    ASSERT_TRUE(response.ok()) << response.status().message();
  }
  EXPECT_EQ(emulator->connections_accepted() - before, 1);
}

TEST(HttpsTransport, ThreadsReuseConnectionsOfEachOther) {
  auto emulator = StartEmulator();
  ASSERT_TRUE(emulator);
  TrustEnvironment environment(emulator->ca_path().c_str(), nullptr);
  // A cancellable context takes another path through libcurl (the plug-in's
  // requests all carry one).
  for (bool cancellable : {false, true}) {
    SCOPED_TRACE(cancellable ? "cancellable" : "plain");
    // A new transport for each variant, so that the second cannot pass by using connections the
    // first left idle.
    auto transport = *CurlTransport::Create();
    const int before = emulator->connections_accepted();
    Context context = Context().WithTimeout(std::chrono::seconds(20));
    // Nothing ever cancels this one; it is there only to make the context cancellable.
    if (cancellable) context = context.WithCancellation(std::make_shared<Cancellation>());
    // Eighty requests in all, against a limit of eight connections. Without reuse the count would
    // come to 80.
    constexpr int kThreads = 8, kRequestsEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        Request request;
        request.method = "GET";
        request.url = emulator->base_url() + "/api/v2/rules";
        for (int i = 0; i < kRequestsEach; ++i) {
          auto response = transport->Do(request, context);
          EXPECT_TRUE(response.ok()) << response.status().message();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // At most one connection per thread, however many requests each made.
    EXPECT_LE(emulator->connections_accepted() - before, kThreads);
  }
}

TEST(HttpsTransport, ACancellationAbortsTheTransferInFlight) {
  auto emulator = StartEmulator();
  ASSERT_TRUE(emulator);
  TrustEnvironment trust(emulator->ca_path().c_str(), nullptr);
  auto transport = CurlTransport::Create();
  ASSERT_TRUE(transport.ok()) << transport.status().message();
  // Answered after 3 s, well within the deadline: only the cancellation ends it sooner.
  ossel_emulator::FaultRule slow;
  slow.path = "/api/v2/rules";
  slow.status = 0;
  slow.delay_ms = 3000;

  struct Case {
    const char* name;
    const char* method;
    bool outcome_unknown;  // a POST may have been carried out
  };
  for (const Case& c : {Case{"get", "GET", false}, Case{"post", "POST", true}}) {
    SCOPED_TRACE(c.name);
    emulator->AddFault(slow);
    auto cancellation = std::make_shared<Cancellation>();
    Request request;
    request.method = c.method;
    request.url = emulator->base_url() + "/api/v2/rules";
    if (std::string(c.method) == "POST") request.body = R"({"name":"r","script":"s"})";
    std::thread canceller([&] {
      // The wait lets the request reach the emulator first. A POST cancelled before it was sent
      // could not have been carried out, and its outcome would not be unknown.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancellation->Cancel();
    });
    auto response =
        (*transport)
            ->Do(request,
                 Context().WithCancellation(cancellation).WithTimeout(std::chrono::seconds(30)));
    canceller.join();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.status().kind(), common::ErrorKind::kCancelled)
        << response.status().message();
    EXPECT_EQ(response.status().outcome_unknown(), c.outcome_unknown);
    // A cancelled context sends nothing more.
    auto again = (*transport)->Do(request, Context().WithCancellation(cancellation));
    ASSERT_FALSE(again.ok());
    // The same cancellation is used again and stays in effect. The exact text is compared here,
    // while the aborted transfer above is checked by its kind and its outcome flag.
    EXPECT_EQ(again.status().message(), kCancelledText);
  }
}

// A request sent whose answer does not come before the deadline may have been
// carried out; only one that may not be sent again says so.
TEST(HttpsTransport, ADeadlinePassedAfterSendingLeavesTheOutcomeUnknown) {
  auto emulator = StartEmulator();
  ASSERT_TRUE(emulator);
  TrustEnvironment environment(emulator->ca_path().c_str(), nullptr);
  auto transport = *CurlTransport::Create();
  for (const char* method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    ossel_emulator::FaultRule slow;
    // Limits the rule to the method under test, whose answer then takes 1500 ms against a deadline
    // of 300 ms.
    slow.method = method;
    slow.path = "/api/v2/rules";
    slow.status = 0;
    slow.delay_ms = 1500;
    emulator->AddFault(slow);
    Request request;
    request.method = method;
    request.url = emulator->base_url() + "/api/v2/rules";
    if (std::string(method) == "POST") request.body = R"({"name":"n","script":"s"})";
    auto answer = transport->Do(request, Context().WithTimeout(std::chrono::milliseconds(300)));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().kind(), common::ErrorKind::kDeadlineExceeded);
    const bool post = std::string(method) == "POST";
    EXPECT_EQ(answer.status().outcome_unknown(), post);
    // Compares two booleans, so it checks both ways: the POST message must contain the phrase and
    // the GET message must not.
    EXPECT_EQ(
        answer.status().message().find("no answer came before the deadline") != std::string::npos,
        post)
        << answer.status().message();
    emulator->ClearFaults();
  }
}

// By default libcurl resolves dot segments before sending, which would turn /api/v2/a/../rules
// into /api/v2/rules. The journal shows what arrived, for both the literal and the percent-encoded
// form.
TEST(HttpsTransport, DotSegmentsAreSentAsWritten) {
  auto emulator = StartEmulator();
  ASSERT_TRUE(emulator);
  TrustEnvironment environment(emulator->ca_path().c_str(), nullptr);
  auto transport = *CurlTransport::Create();
  ASSERT_TRUE(Get(*transport, emulator->base_url() + "/api/v2/rules/%2E%2E").ok());
  ASSERT_TRUE(Get(*transport, emulator->base_url() + "/api/v2/a/../rules").ok());
  auto journal = emulator->Journal();
  // The requests were sent one after the other, so the journal entries can be matched by position.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].path, "/api/v2/rules/%2E%2E");
  EXPECT_EQ(journal[1].path, "/api/v2/a/../rules");
}

}  // namespace
}  // namespace transport
