// A plugin for the plugin-loading test; TEST_PLUGIN_INIT names its init routine (none when undefined).
namespace {
int g_init_calls = 0;
}

extern "C" __attribute__((visibility("default"))) int test_plugin_init_calls(void)
{
    return g_init_calls;
}

#ifdef TEST_PLUGIN_INIT
extern "C" __attribute__((visibility("default"))) void TEST_PLUGIN_INIT(void)
{
    ++g_init_calls;
}
#endif
