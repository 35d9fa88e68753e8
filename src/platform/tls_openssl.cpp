// The one place that talks to OpenSSL, on every platform. The TLS records
// travel through a small BIO of our own that calls the Socket's non-blocking
// operations, so every wait goes through the Socket's time limits and no write
// can raise SIGPIPE. Which certificates the system trusts is the platform
// folder's part (platform/tls_trust.h).

#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <exception>

#include "platform/tls_trust.h"

namespace kld::platform {

namespace {

// What the BIO callbacks share with the stream. Exceptions must not cross
// OpenSSL's C frames, so a socket failure is parked here and raised again
// once OpenSSL has returned.
struct BioLink {
  // The socket that BioWrite and BioRead call. The Impl constructor points it at the stream's
  // socket, and it stays set for the stream's life.
  Socket* socket = nullptr;
  // BioWrite and BioRead fill this with whatever the socket raised. Drive empties it before each
  // OpenSSL call and raises it again afterwards, so the socket's own exception, EConnectionStopped
  // included, reaches the caller.
  std::exception_ptr failure;
  // Set when TryReceive reports the end of the stream. BioControl gives it back to OpenSSL for
  // BIO_CTRL_EOF.
  bool endOfStream = false;
};

BioLink& LinkOf(BIO* bio) { return *static_cast<BioLink*>(BIO_get_data(bio)); }

int BioWrite(BIO* bio, const char* data, size_t size, size_t* written) {
  // Clearing the flags first keeps a failure or end of stream from being taken for a retry left
  // over from an earlier call.
  BIO_clear_retry_flags(bio);
  BioLink& link = LinkOf(bio);
  try {
    // When TrySend returns -1 (it would block), the retry flag makes SSL_get_error report
    // SSL_ERROR_WANT_WRITE. Drive then waits on the socket with its time limit.
    const long n = link.socket->TrySend(data, size);
    if (n < 0) {
      BIO_set_retry_write(bio);
      return 0;
    }
    *written = static_cast<size_t>(n);
    return 1;
  } catch (...) {
    // A parked failure returns 0 without retry flags, so OpenSSL stops at once instead of waiting.
    link.failure = std::current_exception();
    return 0;
  }
}

int BioRead(BIO* bio, char* buffer, size_t size, size_t* read) {
  BIO_clear_retry_flags(bio);
  BioLink& link = LinkOf(bio);
  try {
    const long n = link.socket->TryReceive(buffer, size);
    if (n < 0) {
      BIO_set_retry_read(bio);
      return 0;
    }
    // No retry flag is set here. Because NewContext sets SSL_OP_IGNORE_UNEXPECTED_EOF, an end
    // without close notification counts as a closed connection and not as a protocol error.
    if (n == 0) {
      link.endOfStream = true;
      return 0;
    }
    *read = static_cast<size_t>(n);
    return 1;
  } catch (...) {
    link.failure = std::current_exception();
    return 0;
  }
}

// Only flush and EOF are answered. Flush succeeds at once because each write already went to the
// socket; every other command gets 0.
long BioControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return LinkOf(bio).endOfStream ? 1 : 0;
    default:
      return 0;
  }
}

int BioCreate(BIO* bio) {
  // The BioLink is not attached yet; Attach supplies it with BIO_set_data after BIO_new.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketBioMethod() {
  // Built on first use, with thread-safe static initialisation, and never freed. The type is a
  // fresh index marked as source/sink.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kld socket");
    BIO_meth_set_write_ex(m, BioWrite);
    BIO_meth_set_read_ex(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// The texts of OpenSSL's error queue, emptied on the way.
std::string ErrorQueueText() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  // An empty queue gives "unknown error", so messages never end in a bare colon.
  return text.empty() ? "unknown error" : text;
}

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

std::unique_ptr<SSL_CTX, CtxFree> NewContext(const TlsSettings& settings) {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) throw EIdTLSError("TLS setup failed: " + ErrorQueueText());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Without verification the context loads no trust at all and accepts any certificate.
  if (!settings.verifyPeer) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    return ctx;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // The system's trust goes in first, then caFile adds to it; caFile never replaces it.
  if (!AddSystemTrustedCertificates(SSL_CTX_get_cert_store(ctx.get()))) {
    throw EIdTLSError("TLS setup failed: " + ErrorQueueText());
  }
  if (!settings.caFile.empty() &&
      SSL_CTX_load_verify_locations(ctx.get(), settings.caFile.c_str(), nullptr) != 1) {
    throw EIdTLSError("Cannot load the trusted certificates of " + settings.caFile + ": " +
                      ErrorQueueText());
  }
  return ctx;
}

void ExpectServerName(SSL* ssl, const TlsSettings& settings) {
  const bool numeric = IsNumericHost(settings.serverName);
  if (!numeric && SSL_set_tlsext_host_name(ssl, settings.serverName.c_str()) != 1) {
    throw EIdTLSError("TLS setup failed: " + ErrorQueueText());
  }
  if (!settings.verifyPeer) return;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int ok = numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, settings.serverName.c_str())
                         : X509_VERIFY_PARAM_set1_host(param, settings.serverName.c_str(), 0);
  if (ok != 1) throw EIdTLSError("TLS setup failed for " + settings.serverName);
}

}  // namespace

struct TlsStream::Impl {
  Socket& socket;
  TlsSettings settings;
  BioLink link;
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
  // Declared last, so it is freed first. Its BIO points into link and it uses ctx, and both
  // outlive it.
  std::unique_ptr<SSL, SslFree> ssl;

  Impl(Socket& s, const TlsSettings& st) : socket(s), settings(st) { link.socket = &socket; }

  void Attach() {
    ctx = NewContext(settings);
    ssl.reset(SSL_new(ctx.get()));
    if (!ssl) throw EIdTLSError("TLS setup failed: " + ErrorQueueText());
    BIO* bio = BIO_new(SocketBioMethod());
    if (!bio) throw EIdTLSError("TLS setup failed: " + ErrorQueueText());
    BIO_set_data(bio, &link);
    // From here on, freeing ssl frees the BIO. Before this line, a throw from BIO_new leaves only
    // ctx and ssl, and both are owned.
    SSL_set_bio(ssl.get(), bio, bio);  // the SSL object owns the BIO now
    ExpectServerName(ssl.get(), settings);
  }

  // Runs one OpenSSL call until it completes, waiting on the socket whenever
  // it wants to read or write. Returns its positive result, or 0 when the
  // peer closed the connection.
  template <typename Call>
  int Drive(Call call, int timeoutMs, const char* what) {
    for (;;) {
      // Clearing before each call keeps errors from an earlier call out of SSL_get_error and out
      // of the messages.
      ERR_clear_error();
      link.failure = nullptr;
      const int rc = call();
      if (rc > 0) return rc;
      const int error = SSL_get_error(ssl.get(), rc);
      // Checked before the switch, so a socket failure wins over whatever TLS error it caused.
      if (link.failure) std::rethrow_exception(link.failure);
      switch (error) {
        case SSL_ERROR_WANT_READ:
          // timeoutMs limits each wait, not the whole call. A handshake that needs three reads can
          // therefore last up to three times timeoutMs.
          if (!socket.WaitReadable(timeoutMs)) throw EIdReadTimeout("Read timed out.");
          break;
        case SSL_ERROR_WANT_WRITE:
          if (!socket.WaitWritable(timeoutMs)) throw EIdSocketError("Write timed out.");
          break;
        case SSL_ERROR_ZERO_RETURN:
          return 0;
        case SSL_ERROR_SYSCALL:
          // SSL_ERROR_SYSCALL with an empty error queue means the transport ended, so it is
          // reported as a close.
          if (ERR_peek_error() == 0) return 0;
          [[fallthrough]];
        default:
          throw EIdTLSError(std::string(what) + ": " + ErrorQueueText());
      }
    }
  }

  void Handshake(int timeoutMs) {
    int rc = 0;
    try {
      rc = Drive([this] { return SSL_connect(ssl.get()); }, timeoutMs, "TLS handshake failed");
    } catch (const EIdTLSError&) {
      // A failed handshake is first checked for a rejected certificate, so the message names the
      // verification error instead of OpenSSL's generic queue text.
      RaiseIfNotVerified();
      throw;
    }
    // A return of 0 means the server closed the connection before the handshake completed.
    if (rc == 0) throw EIdTLSError("TLS handshake failed: the server closed the connection");
  }

  void RaiseIfNotVerified() {
    if (!settings.verifyPeer) return;
    const long result = SSL_get_verify_result(ssl.get());
    if (result == X509_V_OK) return;
    // This message does not use the queue, so it is emptied to keep stale entries out of later
    // messages.
    ERR_clear_error();
    throw EIdTLSError("TLS certificate verification failed: " +
                      std::string(X509_verify_cert_error_string(result)) + " (" +
                      settings.serverName + ")");
  }
};

TlsStream::TlsStream(Socket& socket, const TlsSettings& settings, int timeoutMs)
    : FImpl(std::make_unique<Impl>(socket, settings)) {
  // If Attach or Handshake raises, the object is never constructed and FImpl frees the SSL, BIO
  // and context.
  FImpl->Attach();
  FImpl->Handshake(timeoutMs);
}

TlsStream::~TlsStream() = default;

void TlsStream::SendAll(const void* data, size_t size, int timeoutMs) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    size_t written = 0;
    const int rc = FImpl->Drive(
        [&] { return SSL_write_ex(FImpl->ssl.get(), next, size, &written); }, timeoutMs,
        "TLS send failed");
    if (rc == 0) throw EIdSocketError("TLS send failed: the server closed the connection");
    // Advances by what SSL_write_ex reports and loops until all size bytes have gone out.
    next += written;
    size -= written;
  }
}

size_t TlsStream::Receive(void* buffer, size_t size, int timeoutMs) {
  size_t read = 0;
  const int rc = FImpl->Drive([&] { return SSL_read_ex(FImpl->ssl.get(), buffer, size, &read); },
                              timeoutMs, "TLS receive failed");
  // When the peer has closed, read may hold nothing, so 0 is returned in place of read.
  return rc == 0 ? 0 : read;
}

void TlsStream::Shutdown() noexcept {
  if (!FImpl->ssl) return;
  // A single attempt: if the socket would block, BioWrite just sets the retry flag and the
  // notification is dropped.
  SSL_shutdown(FImpl->ssl.get());
  // Anything parked or queued during the attempt is discarded, which keeps Shutdown from raising
  // and lets a later Drive start clean.
  FImpl->link.failure = nullptr;
  ERR_clear_error();
}

}  // namespace kld::platform
