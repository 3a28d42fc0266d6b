// A peer that breaks the backfill protocol: a backfillee that does so loses its registration with the backfiller,
// and a backfiller that does so ends the backfillee's waits with backfill_failed_exc_t, each with a log line. The
// process goes on: the backfiller still serves others, and nothing of the bad messages reaches a store.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/archive/test_streams.hpp"
#include "replication/backfill_peers.hpp"

namespace {
namespace backfill_faults_test {

using namespace backfill_peers_test;
typedef backfiller_bcard_t::intro_1_t intro_1_t;
typedef backfiller_bcard_t::intro_2_t intro_2_t;

// As a left key, at("k5") makes a sequence start with k5 itself; as a right key it leaves k5 out.
// That is why one sequence's right key can serve unchanged as the next one's left key.
right_bound_t at(const char *key) { return right_bound_t(store_key_t(key)); }
const right_bound_t left_edge = right_bound_t(store_key_t());

// The sequence as it would arrive with a memory size field that says `mem_size`.
template <class item_t>
backfill_item_seq_t<item_t> with_mem_size(const backfill_item_seq_t<item_t> &seq, uint32_t mem_size) {
  // The size is changed in the byte form, because reading keeps whatever size the bytes state and
  // does not compare it with the elements.
  std::string bytes = archive_test::serialized(seq);
  // The size field follows two 8-byte hash bounds and the two end keys. The keys vary in length,
  // so their serialized lengths are measured rather than assumed.
  const size_t offset =
      16 + archive_test::serialized(seq.get_left_key()).size() + archive_test::serialized(seq.get_right_key()).size();
  // Four bytes replace four bytes, so everything after the field keeps its place and still parses
  // as the same elements.
  bytes.replace(offset, 4, std::string(reinterpret_cast<const char *>(&mem_size), 4));
  archive_test::scripted_read_stream_t in({bytes});
  backfill_item_seq_t<item_t> out;
  EXPECT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&in, &out));
  return out;
}

// A backfillee played by hand: it registers with the card and keeps the answer.
class fake_backfillee_t {
 public:
  // The region goes no further than the domain of the initial version map. Passing a part of the
  // hash space is how a test asks for a region that differs from the store's.
  fake_backfillee_t(mailbox_manager_t *manager, const backfiller_bcard_t &card,
                    const region_t &region = region_t::universe())
      : manager_(manager),
        intro_box_(manager,
                   [this](const signal_t *, const intro_2_t &intro) {
                     // The answer is stored before the pulse, so whoever wakes on `answered` finds
                     // all the mailbox addresses filled in.
                     answer = intro;
                     answered.pulse_if_not_already_pulsed();
                   }),
        items_box_(manager, [](const signal_t *, const fifo_enforcer_write_token_t &, const region_map_t<version_t> &,
                               const backfill_item_seq_t<backfill_item_t> &) {}),
        ack_end_box_(manager, [](const signal_t *, const fifo_enforcer_write_token_t &) {}),
        ack_pre_items_box_(manager, [](const signal_t *, const fifo_enforcer_write_token_t &, uint32_t) {}) {
    intro_1_t intro;
    intro.config = small_config();
    intro.initial_version = region_map_t<version_t>(region, version_t::zero());
    intro.intro_mailbox = intro_box_.get_address();
    intro.items_mailbox = items_box_.get_address();
    intro.ack_end_session_mailbox = ack_end_box_.get_address();
    intro.ack_pre_items_mailbox = ack_pre_items_box_.get_address();
    // Registering comes last in the constructor, since the introduction carries the addresses of
    // the four mailboxes and the reply may come at any time afterwards.
    registrant_ = std::make_unique<registrant_t<intro_1_t>>(manager, card.registrar, intro);
  }

  // The senders take their token from the caller instead of drawing one, which lets a case use a
  // token twice. They need the addresses in `answer`, so call them after `answered` has pulsed.
  void pre_items(fifo_enforcer_write_token_t token, const backfill_item_seq_t<backfill_pre_item_t> &seq) {
    send_mailbox(manager_, answer.pre_items_mailbox, token, seq);
  }
  void begin(fifo_enforcer_write_token_t token, const right_bound_t &threshold) {
    send_mailbox(manager_, answer.begin_session_mailbox, token, threshold);
  }
  void end(fifo_enforcer_write_token_t token) { send_mailbox(manager_, answer.end_session_mailbox, token); }
  void ack_items(fifo_enforcer_write_token_t token, uint32_t bytes) {
    send_mailbox(manager_, answer.ack_items_mailbox, token, bytes);
  }

  // These three are declared before the mailboxes, so they are built earlier and destroyed later
  // than the callbacks that write to them. Tokens drawn from `source` in order make a well-ordered
  // stream of messages.
  fifo_enforcer_source_t source;
  intro_2_t answer;
  cond_t answered;

 private:
  mailbox_manager_t *manager_;
  intro_1_t::intro_mailbox_t intro_box_;
  intro_1_t::items_mailbox_t items_box_;
  intro_1_t::ack_end_session_mailbox_t ack_end_box_;
  intro_1_t::ack_pre_items_mailbox_t ack_pre_items_box_;
  // As the last member this is destroyed first, which ends the registration while the mailboxes it
  // announced still exist.
  std::unique_ptr<registrant_t<intro_1_t>> registrant_;
};

// Covers the keys from left to right without any element, over all hashes. `right` must not lie
// before `left`, or push_back_nothing stops the process.
backfill_item_seq_t<backfill_pre_item_t> pre_item_seq(const right_bound_t &left, const right_bound_t &right) {
  backfill_item_seq_t<backfill_pre_item_t> seq(0, HASH_REGION_HASH_SIZE, left);
  seq.push_back_nothing(right);
  return seq;
}

// The sequence starts at the left edge wherever the element starts, so it is a proper first
// message. one_pre_item("b", "c") covers everything up to c and holds one element, b to c.
backfill_item_seq_t<backfill_pre_item_t> one_pre_item(const char *from, const char *to) {
  backfill_item_seq_t<backfill_pre_item_t> seq(0, HASH_REGION_HASH_SIZE, left_edge);
  backfill_pre_item_t pre_item;
  pre_item.range = key_range_t(key_range_t::closed, store_key_t(from), key_range_t::open, store_key_t(to));
  seq.push_back(std::move(pre_item));
  return seq;
}

TEST(BackfillFaultsTest, ABackfilleeThatBreaksTheProtocolLosesItsRegistration) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    source_and_target_t st(disk, 300);
    // All cases register with this one backfiller, one after another, so harm done to it by an
    // early case would show in the later ones and in the real backfill at the end.
    const backfiller_bcard_t card = st.backfiller->get_business_card();
    // Two cases expect the same log text, so the text alone does not tell which one failed; `what`
    // goes into the trace for that.
    struct case_t {
      const char *what;
      std::function<void(fake_backfillee_t *)> send;
      const char *logged;
    } cases[] = {
        {"a gap between pre-item sequences",
         [](fake_backfillee_t *f) { f->pre_items(f->source.enter_write(), pre_item_seq(at("k5"), at("k6"))); },
         "sent pre-items that do not follow the ones before them"},
        {"pre-items whose memory size is not theirs",
         [](fake_backfillee_t *f) { f->pre_items(f->source.enter_write(), with_mem_size(one_pre_item("a", "b"), 1)); },
         "sent pre-items that do not follow the ones before them"},
        {"an acknowledgement of items never sent",
         [](fake_backfillee_t *f) { f->ack_items(f->source.enter_write(), 1); },
         "acknowledged more item bytes than were sent"},
        {"a token used twice",
         [](fake_backfillee_t *f) {
           // The two sequences join correctly, the first ending at a and the second starting
           // there. That leaves the repeated token as the one thing to object to.
           const fifo_enforcer_write_token_t token = f->source.enter_write();
           f->pre_items(token, pre_item_seq(left_edge, at("a")));
           f->pre_items(token, pre_item_seq(at("a"), at("b")));
         },
         "sent a message out of turn"},
        {"a second session while one runs",
         [](fake_backfillee_t *f) {
           // Each begin has a fresh token and the same valid threshold, so the messages are in
           // turn and the second is refused for the running session alone.
           f->begin(f->source.enter_write(), left_edge);
           f->begin(f->source.enter_write(), left_edge);
         },
         "began a session while one was running"},
        {"an end without a session", [](fake_backfillee_t *f) { f->end(f->source.enter_write()); },
         "ended a session that was not running"},
        {"a session that starts after a pre-item it has not been sent",
         [](fake_backfillee_t *f) {
           // This message is well formed and covers the keys up to c. No session has run yet, so
           // the threshold d that follows lies beyond anything an earlier session reached.
           f->pre_items(f->source.enter_write(), one_pre_item("b", "c"));
           f->begin(f->source.enter_write(), at("d"));
         },
         "began a session after the end of the furthest-right previous session"},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.what);
      // The waiter exists before the fake registers, so a line logged early is not missed.
      log_waiter_t log(c.logged);
      fake_backfillee_t fake(&st.servers.b.manager, card);
      // Without this wait the case would send to addresses that have not arrived yet.
      rpc_test::wait_for(&fake.answered, "the introduction");
      c.send(&fake);
      rpc_test::wait_for(&log.logged, "the log line");
    }

    {
      // A region the backfiller's store does not hold is refused without an answer.
      log_waiter_t log("asked for a region that this store does not hold");
      // The hashes 0 to 100 are a part of the hash space, although the key range is complete. The
      // constructor does not wait for an answer, so it returns even though none comes.
      fake_backfillee_t fake(&st.servers.b.manager, card, region_t(0, 100, key_range_t::universe()));
      rpc_test::wait_for(&log.logged, "the refusal");
      // Checked after the log line, when the refusal has already been decided; an earlier check
      // would pass simply because nothing had happened yet.
      EXPECT_FALSE(fake.answered.is_pulsed());
    }

    // The backfiller still serves a backfillee that keeps the rules.
    backfill_progress_tracker_t::progress_tracker_t progress;
    // Nothing pulses this, so the backfill below can end by its own course but not by
    // interruption.
    cond_t never;
    {
      // The inner block destroys the backfillee before the stores are compared, while `progress`
      // and `never`, which it was given pointers to, live on.
      backfillee_t backfillee(&st.servers.b.manager, &st.servers.b.history, st.target.store(), card, small_config(),
                              &progress, &never);
      stopping_callback_t callback(1000000);
      backfillee.run_session(&callback, left_edge, &never);
    }
    EXPECT_TRUE(progress.is_ready);
    expect_same_contents(&st.source.env, &st.target);
  });
}

// A backfiller played by hand: it answers every registration at once and then misbehaves as the test chooses, when
// the backfillee registers or when it begins a session.
class fake_backfiller_t {
 public:
  // The act is handed the fake itself, so the lambdas in a case table need no captures. An empty
  // act means that the fake does nothing at that point.
  typedef std::function<void(fake_backfiller_t *)> act_t;

  // Messages about pre-items, session ends and item acknowledgements are accepted and dropped.
  // Anything sent back beyond the introduction therefore comes from one of the two acts.
  fake_backfiller_t(mailbox_manager_t *manager, act_t on_register, act_t on_begin)
      : manager_(manager),
        on_register_(std::move(on_register)),
        on_begin_(std::move(on_begin)),
        create_box_(manager,
                    [this](const signal_t *, const uuid_u &, const peer_id_t &, const intro_1_t &intro) {
                      registered(intro);
                    }),
        delete_box_(manager, [](const signal_t *, const uuid_u &) {}),
        pre_items_box_(manager, [](const signal_t *, const fifo_enforcer_write_token_t &,
                                   const backfill_item_seq_t<backfill_pre_item_t> &) {}),
        begin_box_(manager, [this](const signal_t *, const fifo_enforcer_write_token_t &,
                                   const right_bound_t &threshold) {
          // Stored before the act runs, because an act may build items that start exactly at the
          // threshold. `this->` is needed since the parameter hides the member.
          this->threshold = threshold;
          if (on_begin_)
            on_begin_(this);
        }),
        end_box_(manager, [](const signal_t *, const fifo_enforcer_write_token_t &) {}),
        ack_items_box_(manager, [](const signal_t *, const fifo_enforcer_write_token_t &, uint32_t) {}) {}

  // The region is what the card claims; the fake does not check it against anything, so a test can
  // announce one that does not fit the store.
  backfiller_bcard_t card(const region_t &region = region_t::universe()) const {
    backfiller_bcard_t out;
    out.region = region;
    out.registrar.create_mailbox = create_box_.get_address();
    out.registrar.delete_mailbox = delete_box_.get_address();
    return out;
  }

  void items(fifo_enforcer_write_token_t token, const backfill_item_seq_t<backfill_item_t> &chunk) {
    // The version map takes both key ends from the chunk and keeps the full hash range, matching
    // the chunks of one_item. The map thus adds no mismatch of its own to the one a case is after.
    region_t covered = region_t::universe();
    covered.inner.left = chunk.get_left_key().key();
    covered.inner.right = chunk.get_right_key();
    send_mailbox(manager_, intro.items_mailbox, token, region_map_t<version_t>(covered, version_t::zero()), chunk);
  }
  void ack_end(fifo_enforcer_write_token_t token) { send_mailbox(manager_, intro.ack_end_session_mailbox, token); }
  void ack_pre_items(fifo_enforcer_write_token_t token, uint32_t bytes) {
    send_mailbox(manager_, intro.ack_pre_items_mailbox, token, bytes);
  }

  fifo_enforcer_source_t source;
  intro_1_t intro;
  right_bound_t threshold;

 private:
  void registered(const intro_1_t &_intro) {
    // The introduction is kept first, since items, ack_end and ack_pre_items send to the addresses
    // in it.
    intro = _intro;
    intro_2_t answer;
    // The common version is zero everywhere, whatever initial version the backfillee sent.
    answer.common_version = region_map_t<state_timestamp_t>(region_t::universe(), state_timestamp_t::zero());
    answer.pre_items_mailbox = pre_items_box_.get_address();
    answer.begin_session_mailbox = begin_box_.get_address();
    answer.end_session_mailbox = end_box_.get_address();
    answer.ack_items_mailbox = ack_items_box_.get_address();
    // The answer goes out before the act runs, so the backfillee is sent its introduction ahead of
    // the misbehaviour.
    send_mailbox(manager_, intro.intro_mailbox, answer);
    if (on_register_)
      on_register_(this);
  }

  mailbox_manager_t *manager_;
  act_t on_register_, on_begin_;
  // The mailboxes come after the acts and the public fields, so they are destroyed first and no
  // callback is left to use a member that is already gone.
  registrar_business_card_t<intro_1_t>::create_mailbox_t create_box_;
  registrar_business_card_t<intro_1_t>::delete_mailbox_t delete_box_;
  intro_2_t::pre_items_mailbox_t pre_items_box_;
  intro_2_t::begin_session_mailbox_t begin_box_;
  intro_2_t::end_session_mailbox_t end_box_;
  intro_2_t::ack_items_mailbox_t ack_items_box_;
};

// One item of one row, from the threshold up to `to`.
backfill_item_seq_t<backfill_item_t> one_item(const right_bound_t &from, const char *to = "b") {
  // The chunk starts at `from`, so it continues a session when `from` is where the session stands.
  // With one_item(at("k5"), "k6") in a session begun at the left edge, everything before k5 is
  // skipped, which is the gap.
  backfill_item_seq_t<backfill_item_t> chunk(0, HASH_REGION_HASH_SIZE, from);
  backfill_item_t item;
  item.range = key_range_t(key_range_t::closed, from.key(), key_range_t::open, store_key_t(to));
  backfill_item_t::entry_t entry;
  // The entry sits on the first key of the item, which the closed left end includes. `from` must
  // be a bounded key for this.
  entry.key = from.key();
  entry.value = std::vector<char>(10, 'v');
  item.pairs.push_back(entry);
  chunk.push_back(std::move(item));
  return chunk;
}

TEST(BackfillFaultsTest, ABackfillerThatBreaksTheProtocolEndsTheBackfill) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    two_servers_t servers;
    store_env_t target(disk, "target");
    make_empty_target(&target);
    // Read before any case runs. The target is shared by all cases, so a row let through by any of
    // them shows in the comparison after the loop.
    const std::map<std::string, std::string> rows_before = target.primary_tree(true).docs;
    typedef fake_backfiller_t::act_t act_t;
    struct case_t {
      const char *what;
      // Each case sets exactly one of the two. The choice decides whether the fault comes outside
      // a session or within one, and the checks in the loop depend on it.
      act_t on_register, on_begin;
      const char *logged;
    } cases[] = {
        {"items that leave a gap", nullptr,
         [](fake_backfiller_t *f) { f->items(f->source.enter_write(), one_item(at("k5"), "k6")); },
         "sent items that do not continue the ones before them"},
        {"items whose memory size is not theirs", nullptr,
         [](fake_backfiller_t *f) { f->items(f->source.enter_write(), with_mem_size(one_item(f->threshold), 1)); },
         "sent items that do not continue the ones before them"},
        {"items outside a session",
         [](fake_backfiller_t *f) { f->items(f->source.enter_write(), one_item(left_edge)); }, nullptr,
         "sent items outside a session"},
        {"an end the backfillee did not ask for", nullptr,
         [](fake_backfiller_t *f) { f->ack_end(f->source.enter_write()); },
         "ended a session that was not asked to end"},
        {"an acknowledgement of pre-items never sent",
         [](fake_backfiller_t *f) { f->ack_pre_items(f->source.enter_write(), 100000000); }, nullptr,
         "acknowledged more pre-item bytes than were sent"},
        {"a token used twice",
         [](fake_backfiller_t *f) {
           // Acknowledging 0 bytes cannot exceed what was sent, so the second message is wrong in
           // its token and in nothing else.
           const fifo_enforcer_write_token_t token = f->source.enter_write();
           f->ack_pre_items(token, 0);
           f->ack_pre_items(token, 0);
         },
         nullptr, "sent a message out of turn"},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.what);
      log_waiter_t log(c.logged);
      fake_backfiller_t fake(&servers.a.manager, c.on_register, c.on_begin);
      backfill_progress_tracker_t::progress_tracker_t progress;
      // Serves as the interruptor, so a backfill that fails to notice the fault ends at the time
      // limit instead of hanging the test.
      signal_timer_t limit(rpc_test::wait_limit_ms);
      // Held in an optional because the constructor itself may throw. The object has to outlive
      // the try block when it does not.
      std::optional<backfillee_t> backfillee;
      try {
        backfillee.emplace(&servers.b.manager, &servers.b.history, target.store(), fake.card(), small_config(),
                           &progress, &limit);
      } catch (const backfill_failed_exc_t &) {
        // What comes with the registration can arrive with the introduction, and then ends the backfill at once.
        EXPECT_NE(nullptr, c.on_register);
      }
      // Empty if the constructor threw, in which case there is no session to run and just the log
      // line and the progress remain to be checked.
      if (backfillee.has_value()) {
        // What comes with the registration is handled before any session.
        if (c.on_register)
          rpc_test::wait_for(&log.logged, "the log line");
        stopping_callback_t callback(1000000);
        // With on_begin the fault arrives during this call; with on_register it has been logged
        // already and the session has to fail all the same.
        EXPECT_THROW(backfillee->run_session(&callback, left_edge, &limit), backfill_failed_exc_t);
      }
      EXPECT_TRUE(log.logged.is_pulsed());
      EXPECT_FALSE(progress.is_ready);
    }
    EXPECT_EQ(rows_before, target.primary_tree(true).docs);

    {
      // A card that does not cover the store, or covers it with other hashes.
      fake_backfiller_t fake(&servers.a.manager, nullptr, nullptr);
      backfill_progress_tracker_t::progress_tracker_t progress;
      cond_t never;
      // Starts at m and has no right end, so keys before m are not covered. The other region in
      // the loop has all keys but a part of the hashes.
      const region_t narrower(key_range_t(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t()));
      for (const region_t &region : {narrower, region_t(0, 100, key_range_t::universe())}) {
        // The constructor must refuse the card by itself; no session is begun, and `never` rules
        // out an interruption as the cause.
        EXPECT_THROW(backfillee_t(&servers.b.manager, &servers.b.history, target.store(), fake.card(region),
                                  small_config(), &progress, &never),
                     backfill_failed_exc_t);
      }
    }
  });
}

TEST(BackfillFaultsTest, ABackfillerThatGoesAwayEndsTheWaitsOfTheBackfillee) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    two_servers_t servers;
    store_env_t target(disk, "target");
    make_empty_target(&target);
    // It answers the introduction and then never sends anything.
    fake_backfiller_t fake(&servers.a.manager, nullptr, nullptr);
    backfill_progress_tracker_t::progress_tracker_t progress;
    signal_timer_t limit(rpc_test::wait_limit_ms);
    // Construction succeeds, because the fake does answer the introduction. The wait to be broken
    // is the one inside run_session.
    backfillee_t backfillee(&servers.b.manager, &servers.b.history, target.store(), fake.card(), small_config(),
                            &progress, &limit);
    // The coroutine is scheduled rather than run on the spot, so run_session gets to start before
    // the server goes away.
    coro_t::spawn_sometime([&] { servers.a.running.reset(); });
    stopping_callback_t callback(1000000);
    try {
      backfillee.run_session(&callback, left_edge, &limit);
      ADD_FAILURE() << "the session ended";
    } catch (const backfill_failed_exc_t &e) {
      // The text is compared because a protocol fault throws the same type, and would otherwise
      // pass for a lost connection.
      EXPECT_STREQ("the backfiller's server disconnected", e.what());
    }
  });
}

}  // namespace backfill_faults_test
}  // namespace
