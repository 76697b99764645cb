import "./fake-bridge.js";
