"""Kavrel, an interpreter of the array language KVR."""

__version__ = "0.1.22"
