# Tests of the events, records, builder, dispatch, callbacks, registrations, authentication and release.
pl_add_test(NAME sip_event_test SOURCES sip_event_test.cpp LIBS pl_sipstack_internals TSAN)
pl_add_test(NAME sip_register_test SOURCES sip_register_test.cpp LIBS pl_sipstack_internals TSAN)
pl_add_test(NAME sip_dispatch_test SOURCES sip_dispatch_test.cpp LIBS pl_sipstack_internals TSAN)
pl_add_test(NAME sip_digest_test SOURCES sip_digest_test.cpp LIBS pl_sipstack_internals)
pl_add_test(NAME sip_sipp_test SOURCES sip_sipp_test.cpp LIBS pl_sipstack_internals pl_test_sip_relay LABELS peer)
# Received texts through the dispatch and the transaction callbacks; hand-written seeds after the
# torture messages of RFC 4475 and answers to the stack's own REGISTER and INVITE.
pl_add_fuzzer(NAME sip_fuzz_dispatch SOURCES fuzz_dispatch.cpp LIBS pl_sipstack_internals
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/dispatch RUNS 24000)
pl_add_benchmark(NAME sip_registration_benchmark SOURCES registration_benchmark.cpp LIBS pl_sipstack_internals)
pl_add_test(NAME sip_builder_test SOURCES sip_builder_test.cpp LIBS pl_sipstack_internals)
pl_add_test(NAME sipstack_call_test SOURCES sipstack_call_test.cpp LIBS pl_sipstack_internals TSAN)
pl_add_test(NAME sip_fuzz_dispatch_replay_test SOURCES fuzz_replay_test.cpp fuzz_dispatch.cpp
  LIBS pl_sipstack_internals)
target_compile_definitions(sip_fuzz_dispatch_replay_test PRIVATE
  PL_FUZZ_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/corpus/dispatch")
pl_add_test(NAME sip_body_guard_test SOURCES sip_body_guard_test.cpp LIBS pl_sipstack_internals)
