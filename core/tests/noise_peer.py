"""The other end of a Noise_IK_25519_AESGCM_SHA256 handshake, played by
dissononce, an independent implementation, for the interoperability test.

usage: noise_peer.py initiator|responder STATIC_PRIVATE REMOTE_PUBLIC|- PROLOGUE PAYLOAD

Messages travel as hex lines on standard input and output. After the
handshake every line received is decrypted and answered with "echo:" and the
plaintext, encrypted; an empty line ends the peer.
"""
import sys

from dissononce.cipher.aesgcm import AESGCMCipher
from dissononce.dh.x25519.private import PrivateKey
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.sha256 import SHA256Hash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState


def send(data):
    sys.stdout.write(data.hex() + "\n")
    sys.stdout.flush()


def receive():
    line = sys.stdin.readline()
    if not line:
        sys.exit(0)  # the test hung up
    return bytes.fromhex(line.strip())


def main():
    role, static_private, remote_public, prologue, payload = sys.argv[1:6]
    dh = X25519DH()
    state = HandshakeState(SymmetricState(CipherState(AESGCMCipher()), SHA256Hash()), dh)
    keypair = dh.generate_keypair(PrivateKey(bytes.fromhex(static_private)))
    initiator = role == "initiator"
    state.initialize(
        IKHandshakePattern(),
        initiator,
        bytes.fromhex(prologue),
        s=keypair,
        rs=PublicKey(bytes.fromhex(remote_public)) if initiator else None,
    )
    if initiator:
        first = bytearray()
        state.write_message(bytes.fromhex(payload), first)
        send(bytes(first))
        answer_payload = bytearray()
        ciphers = state.read_message(receive(), answer_payload)
        send(bytes(answer_payload))
        sending, receiving = ciphers
    else:
        first_payload = bytearray()
        state.read_message(receive(), first_payload)
        send(state.rs.data)
        send(bytes(first_payload))
        answer = bytearray()
        ciphers = state.write_message(b"", answer)
        send(bytes(answer))
        receiving, sending = ciphers
    while True:
        message = receive()
        if not message:
            return
        plaintext = receiving.decrypt_with_ad(b"", message)
        send(sending.encrypt_with_ad(b"", b"echo:" + plaintext))


main()
