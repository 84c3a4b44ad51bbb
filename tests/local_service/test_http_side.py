"""The local service's HTTP side: what the client's requests get (the tests in tests/service drive it
through the client's own code; these check it from outside), the web pages, the update offer and the
request log."""

import unittest

from service_process import ServiceProcess


class Pages(unittest.TestCase):
    def test_index_page(self):
        service = ServiceProcess()
        self.addCleanup(service.close)
        status, body, _ = service.get("/index.htm")
        self.assertEqual(status, 200)


if __name__ == "__main__":
    unittest.main()
