"""Server side of the cloud link protocol, for tests and local development.

Independent of the client library: framing, record protection and the key
schedule are written here again from the wire description, so that the
simulator also checks the library's cryptography.
"""
