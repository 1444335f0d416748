NB. Read by the stand-in engine of the bridge tests when it starts.
