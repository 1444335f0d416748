/*
 * Runs the accepting side of a ZMTP 3.1 connection as asio coroutines. socket_handshake exchanges
 * greetings and READY commands and yields a Socket whose two sides share one stream. After that,
 * read_multipart gathers frames into messages or returns a command, while send_multipart and
 * send_pong encode into the write buffer and flush it. Reads go through read_frame, which
 * alternates decode_frame with fill until a frame is whole. Failures come back as SocketError, but
 * a cancelled wait throws.
 */
#include "sornet/src/socket/connection.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace sornet {

namespace {

// Makes co_await yield the error code beside the result instead of throwing, so that end of
// stream, cancellation and other failures can be told apart.
constexpr auto use_result = asio::experimental::as_tuple(asio::use_awaitable);

// How much room an unvouched peer gets beyond what it has sent.
constexpr std::size_t UNVOUCHED_STEP = 16 * 1024;

// A cancelled wait unwinds the task that waited rather than posing as an I/O failure.
void rethrow_cancellation(const std::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw asio::system_error(ec);
}

SocketError io_failure(const std::error_code& ec) { return SocketError::io(ec.message()); }

std::string multipart_bytes_text() {
  return "multipart message exceeds cap of " + std::to_string(FRAME_SIZE_CAP) + " bytes";
}

// Reads at least one more byte into the buffer; zero when the stream has ended. `want` is what
// the frame in progress still lacks, `frame_end` its whole size when the header tells it.
asio::awaitable<SocketResult<std::size_t>> fill(ReadSide& r, std::size_t want, std::size_t frame_end = SIZE_MAX) {
  // Without an active budget share, room for all that is wanted is reserved at once and the wait
  // has no time limit.
  if (!r.unvouched.active()) {
    auto room = r.buffer.room(want);
    auto [ec, n] = co_await r.stream->async_read_some(asio::buffer(room.data(), room.size()), use_result);
    if (ec == asio::error::eof) co_return 0;
    rethrow_cancellation(ec);
    if (ec) co_return std::unexpected(io_failure(ec));
    r.buffer.commit(n);
    co_return n;
  }
  // Room grows with what arrives, never past the frame, and counts against the budget.
  bool partial = r.buffer.size() || !r.frames.empty();
  // An idle chunk would otherwise count with its full capacity in the hold call below.
  r.buffer.release_if_empty();
  // If a header announces 1000000 bytes and 9 have arrived, this asks for 16384 more, not the
  // whole body. Once 40000 are held it asks for 40000, so the room follows what the peer really
  // sent.
  auto room = r.buffer.room(std::min(want, std::max(UNVOUCHED_STEP, r.buffer.size())), frame_end);
  // Capacity is counted rather than size, because the spare room occupies memory too; frames_bytes
  // adds the parts already copied out of the buffer.
  if (!r.unvouched.hold(r.buffer.capacity() + r.frames_bytes))
    co_return std::unexpected(SocketError::protocol("unauthenticated peers buffer more than " +
                                                    std::to_string(r.unvouched.limit()) + " bytes"));
  asio::mutable_buffer into(room.data(), room.size());
  std::error_code ec;
  std::size_t n = 0;
  // The time limit applies only while part of a frame or message is held, so a peer may stay
  // silent between messages. Each fill starts a new timer: the limit is on one wait, not on the
  // whole frame.
  if (partial) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer stalled(r.stream->get_executor(), r.stall);
    // The operator ends with whichever side completes first and cancels the other: index 0 is the
    // read, index 1 the timer.
    auto first = co_await (r.stream->async_read_some(into, use_result) || stalled.async_wait(use_result));
    if (first.index() == 1) {
      // A cancelled timer wait means that this whole read was cancelled, which must not be
      // reported as a stall.
      rethrow_cancellation(std::get<0>(std::get<1>(first)));
      co_return std::unexpected(SocketError::protocol("partial frame stalled for " +
                                                      std::to_string(r.stall.count()) + " ms"));
    }
    std::tie(ec, n) = std::get<0>(first);
  } else {
    std::tie(ec, n) = co_await r.stream->async_read_some(into, use_result);
  }
  if (ec == asio::error::eof) co_return 0;
  rethrow_cancellation(ec);
  if (ec) co_return std::unexpected(io_failure(ec));
  r.buffer.commit(n);
  co_return n;
}

asio::awaitable<SocketResult<Frame>> read_frame(ReadSide& r) {
  for (;;) {
    FrameDecode d = decode_frame(r.buffer, r.cap);
    if (auto* f = std::get_if<Frame>(&d)) {
      // Command frames may come between the parts of a message and do not count towards its size.
      // The total is checked here as well as below, since a frame that arrived complete never
      // passes through NeedMore.
      if (!f->command && r.frames_bytes + f->body.size() > r.cap)
        co_return std::unexpected(SocketError::protocol(multipart_bytes_text()));
      co_return std::move(*f);
    }
    if (auto* e = std::get_if<FrameError>(&d)) co_return std::unexpected(SocketError::protocol(std::move(e->text)));
    const auto& more = std::get<NeedMore>(d);
    // Until the header is complete, 64 bytes are asked for, which covers its longest form of 9.
    std::size_t want = 64, frame_end = SIZE_MAX;
    if (more.body_size) {
      // Decided from the header, before the body is buffered.
      if (!more.command && r.frames_bytes + *more.body_size > r.cap)
        co_return std::unexpected(SocketError::protocol(multipart_bytes_text()));
      // Counts with the longest header, so it never asks for less than the frame lacks. A 200-byte
      // body with 5 bytes held gives 204, while 197 are missing.
      want = static_cast<std::size_t>(*more.body_size) + 9 - std::min<std::size_t>(r.buffer.size(), 9);
      frame_end = static_cast<std::size_t>(*more.body_size) + 9;
    }
    auto n = co_await fill(r, want, frame_end);
    if (!n) co_return std::unexpected(std::move(n).error());
    if (*n == 0) {
      // The stream may end cleanly only between messages; parts or bytes still held mean that
      // something was cut off.
      if (!r.frames.empty() || r.buffer.size())
        co_return std::unexpected(SocketError::protocol("connection closed during a multipart message"));
      co_return std::unexpected(SocketError::closed());
    }
  }
}

// The write refers to w.buffer's storage until it completes, so nothing may be appended meanwhile:
// sends on one WriteSide must follow one another.
asio::awaitable<SocketResult<void>> flush(WriteSide& w) {
  if (w.buffer.empty()) co_return SocketResult<void>{};
  auto [ec, n] = co_await asio::async_write(*w.stream, asio::buffer(w.buffer), use_result);
  // Cleared before the error is looked at, so a later flush does not send the remains of a failed
  // or cancelled write.
  w.buffer.clear();
  rethrow_cancellation(ec);
  if (ec) co_return std::unexpected(io_failure(ec));
  co_return SocketResult<void>{};
}

}  // namespace

std::string SocketError::display() const {
  switch (kind) {
  case Kind::Io: return "io error: " + text;
  case Kind::Closed: return "connection closed by peer";
  case Kind::Protocol: return "protocol error: " + text;
  }
  return text;
}

const std::shared_ptr<BufferBudget>& shared_unvouched_budget() {
  // The language makes concurrent first calls wait for a single initialisation, so all threads get
  // the same budget.
  static const auto budget = std::make_shared<BufferBudget>(UNVOUCHED_BUFFER_LIMIT);
  return budget;
}

asio::awaitable<SocketResult<Socket>> socket_handshake(asio::ip::tcp::socket stream, std::string our_type,
                                                      std::shared_ptr<BufferBudget> budget) {
  Socket s;
  // With a null budget the share stays inactive, so neither the budget nor the stall limit applies
  // to this connection.
  if (budget) s.reader.unvouched = BudgetShare(std::move(budget));
  s.reader.stream = std::make_shared<asio::ip::tcp::socket>(std::move(stream));
  s.writer.stream = s.reader.stream;

  // Our greeting goes out before the peer's is awaited, so a peer that waits for ours first does
  // not block the handshake.
  Greeting ours = null_greeting(1);
  s.writer.buffer.assign(reinterpret_cast<const char*>(ours.data()), ours.size());
  if (auto w = co_await flush(s.writer); !w) co_return std::unexpected(std::move(w).error());

  while (s.reader.buffer.size() < ours.size()) {
    auto n = co_await fill(s.reader, ours.size() - s.reader.buffer.size());
    if (!n) co_return std::unexpected(std::move(n).error());
    if (*n == 0) co_return std::unexpected(SocketError::io("early eof"));
  }
  if (auto bad = check_greeting(s.reader.buffer.view().substr(0, ours.size())))
    co_return std::unexpected(SocketError::protocol(std::move(*bad)));
  // Bytes after the first 64 may have come in the same read; they stay in the buffer, where
  // read_frame finds them.
  s.reader.buffer.drop(ours.size());

  encode_frame(ready_command(our_type, std::nullopt), false, true, s.writer.buffer);
  if (auto w = co_await flush(s.writer); !w) co_return std::unexpected(std::move(w).error());

  // A PING is answered and unknown commands are skipped; READY alone ends the loop with success.
  // Anything the peer sent after it remains in s.reader.buffer for read_multipart.
  for (;;) {
    auto frame = co_await read_frame(s.reader);
    if (!frame) co_return std::unexpected(std::move(frame).error());
    if (!frame->command) co_return std::unexpected(SocketError::protocol("message frame before handshake completed"));
    auto decoded = decode_command(frame->body);
    if (auto* bad = std::get_if<std::string>(&decoded)) co_return std::unexpected(SocketError::protocol(std::move(*bad)));
    Command& c = std::get<Command>(decoded);
    if (auto* ping = std::get_if<command::Ping>(&c)) {
      encode_frame(pong_command(ping->context.view()), false, true, s.writer.buffer);
      if (auto w = co_await flush(s.writer); !w) co_return std::unexpected(std::move(w).error());
    } else if (auto* err = std::get_if<command::Error>(&c)) {
      co_return std::unexpected(SocketError::protocol("peer rejected handshake: " + err->reason));
    } else if (std::holds_alternative<command::Subscribe>(c) || std::holds_alternative<command::Cancel>(c)) {
      co_return std::unexpected(SocketError::protocol("subscription command during handshake"));
    } else if (auto* ready = std::get_if<command::Ready>(&c)) {
      s.properties = std::move(ready->properties);
      // The first Socket-Type decides, its name matched in any case; a READY without one is
      // accepted.
      for (const Property& p : s.properties) {
        if (!equals_ignoring_ascii_case(p.name, "Socket-Type")) continue;
        std::string theirs = lossy_utf8(p.value.view());
        if (!socket_types_compatible(our_type, theirs))
          co_return std::unexpected(
              SocketError::protocol("peer socket type " + theirs + " is incompatible with " + our_type));
        break;
      }
      co_return std::move(s);
    }
  }
}

// A command between the parts of a message is returned at once while the parts wait in r.frames.
// For part A with MORE, a PING and a last part B, the first call returns the PING and the second
// the message A, B.
asio::awaitable<SocketResult<Incoming>> read_multipart(ReadSide& r) {
  for (;;) {
    auto frame = co_await read_frame(r);
    if (!frame) co_return std::unexpected(std::move(frame).error());
    if (frame->command) {
      auto decoded = decode_command(frame->body);
      if (auto* bad = std::get_if<std::string>(&decoded))
        co_return std::unexpected(SocketError::protocol(std::move(*bad)));
      Command& c = std::get<Command>(decoded);
      if (auto* ping = std::get_if<command::Ping>(&c)) co_return incoming::Ping{std::move(ping->context)};
      if (auto* sub = std::get_if<command::Subscribe>(&c)) co_return incoming::Subscribe{std::move(sub->topic)};
      if (auto* cancel = std::get_if<command::Cancel>(&c)) co_return incoming::Cancel{std::move(cancel->topic)};
      if (auto* err = std::get_if<command::Error>(&c))
        co_return std::unexpected(SocketError::protocol("peer error: " + err->reason));
      continue; // READY and unknown commands
    }
    // Checked before the frame is added, so a message of 4096 frames passes and the 4097th frame
    // fails.
    if (r.frames.size() == MULTIPART_FRAME_CAP)
      co_return std::unexpected(
          SocketError::protocol("multipart message exceeds " + std::to_string(MULTIPART_FRAME_CAP) + " frames"));
    r.frames_bytes += frame->body.size();
    // A copy lets the read buffer's chunk go, so an unvouched peer holds what the budget counts.
    r.frames.push_back(r.unvouched.active() ? Bytes::copy(frame->body.view()) : std::move(frame->body));
    if (frame->more) continue;
    incoming::Message m{std::move(r.frames)};
    // Both are reset together, because read_frame takes them as the state of a message in
    // progress. The budget share shrinks only at the next fill, when hold counts anew.
    r.frames.clear();
    r.frames_bytes = 0;
    co_return m;
  }
}

// The frames are taken by value because an asio awaitable starts only when awaited, by which time
// a caller's temporaries could be gone.
asio::awaitable<SocketResult<void>> send_multipart(WriteSide& w, std::vector<Bytes> frames) {
  // An empty vector adds nothing, so with an empty buffer flush returns success without writing.
  for (std::size_t i = 0; i < frames.size(); ++i) encode_frame(frames[i].view(), i + 1 < frames.size(), false, w.buffer);
  co_return co_await flush(w);
}

asio::awaitable<SocketResult<void>> send_pong(WriteSide& w, Bytes context) {
  encode_frame(pong_command(context.view()), false, true, w.buffer);
  co_return co_await flush(w);
}

}  // namespace sornet
