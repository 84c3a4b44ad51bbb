"""The enciphered SIP datagram framing and the NAT keep-alive datagram.

A framed datagram is a 13-byte header (5 marker bytes, 6 fixed bytes, the text length L as 16-bit
big-endian), the SIP text enciphered with RC4 keyed by those 13 bytes, and one zero byte: L + 14 bytes.
A keep-alive is 13 bytes in clear: 5 kind bytes and the account number as a signed 64-bit little-endian
integer. The byte values are build settings (build_settings.json).
"""

from rc4 import rc4

DEFAULT_MARKER = bytes([0x51, 0x56, 0x50, 0x4C, 0x01])
DEFAULT_FIXED = bytes([0x02, 0x00, 0x10, 0x00, 0x00, 0x01])
DEFAULT_KEEPALIVE_KIND = bytes([0x51, 0x56, 0x4B, 0x41, 0x00])


class Framing:
    def __init__(self, settings=None):
        settings = settings or {}
        self.marker = bytes(settings.get("sip_marker", DEFAULT_MARKER))
        self.fixed = bytes(settings.get("sip_fixed", DEFAULT_FIXED))
        self.kind = bytes(settings.get("sip_keepalive_kind", DEFAULT_KEEPALIVE_KIND))
        if len(self.marker) != 5 or len(self.fixed) != 6 or len(self.kind) != 5:
            raise ValueError("framing settings need 5 marker, 6 fixed and 5 keep-alive kind bytes")

    def encipher(self, text):
        if len(text) > 0xFFFF:
            raise ValueError("SIP text too long for one datagram")
        header = self.marker + self.fixed + len(text).to_bytes(2, "big")
        return header + rc4(header, text) + b"\x00"

    def decipher(self, datagram):
        """The SIP text of a framed datagram, or None when the datagram does not carry the framing.

        Like the client, a datagram is recognised by the first four marker bytes; the length field must
        fit in the datagram (the terminating zero byte may be missing)."""
        if len(datagram) < 13 or datagram[:4] != self.marker[:4]:
            return None
        length = int.from_bytes(datagram[11:13], "big")
        if length > len(datagram) - 13:
            return None
        return rc4(datagram[:13], datagram[13:13 + length])

    def keepalive_account(self, datagram):
        """The account number of a keep-alive datagram, or None when it is not one."""
        if len(datagram) == 13 and datagram[:5] == self.kind:
            return int.from_bytes(datagram[5:13], "little", signed=True)
        return None

    def keepalive(self, account):
        return self.kind + int(account).to_bytes(8, "little", signed=True)
