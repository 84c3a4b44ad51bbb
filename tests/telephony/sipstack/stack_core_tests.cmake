# Tests of the events, records, builder, dispatch, callbacks, registrations, authentication and release.
pl_add_test(NAME sip_event_test SOURCES sip_event_test.cpp LIBS pl_sipstack TSAN)
pl_add_test(NAME sip_register_test SOURCES sip_register_test.cpp LIBS pl_sipstack TSAN)
pl_add_test(NAME sip_dispatch_test SOURCES sip_dispatch_test.cpp LIBS pl_sipstack TSAN)
pl_add_test(NAME sip_digest_test SOURCES sip_digest_test.cpp LIBS pl_sipstack)
pl_add_test(NAME sip_sipp_test SOURCES sip_sipp_test.cpp LIBS pl_sipstack pl_test_sip_relay LABELS peer)
