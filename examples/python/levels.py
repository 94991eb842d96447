import time
import halvane

print(halvane.devices())  # descriptions of the capture devices
with halvane.Analyzer() as analyzer:  # released when the block ends
    analyzer.start([250, 1000, 4000], device="Monitor of")  # what the speakers play
    for _ in range(10):
        time.sleep(0.1)
        for levels in analyzer.frames()[-1:]:  # drain every waiting frame, show the last
            print(" ".join(f"{level:.2f}" for level in levels))
